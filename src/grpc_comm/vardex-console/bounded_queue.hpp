#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace data_comm::console {

// Hands items from the reader thread to the screen's thread. A screen that falls behind must
// not hold up the subscription (the service would cut it off), so a full queue drops the new
// item and counts it.
template <typename T>
class bounded_queue {
public:
    explicit bounded_queue(std::size_t capacity) : capacity_(capacity) {}

    void push(T item)
    {
        std::lock_guard lock(mutex_);
        if (items_.size() >= capacity_) {
            ++dropped_;
            return;
        }
        items_.push_back(std::move(item));
    }

    // Moves every waiting item to the end of `into`.
    void drain(std::vector<T>& into)
    {
        std::lock_guard lock(mutex_);
        for (T& item : items_)
            into.push_back(std::move(item));
        items_.clear();
    }

    uint64_t dropped() const
    {
        std::lock_guard lock(mutex_);
        return dropped_;
    }

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<T> items_;
    uint64_t dropped_ = 0;
};

} // namespace data_comm::console
