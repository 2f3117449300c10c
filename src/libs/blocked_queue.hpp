#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

namespace vardex::libs {

// Unbounded FIFO whose consumer sleeps until an element arrives.
template <typename T>
class blocked_queue {
public:
    template <typename... Args>
    void push(Args&&... args)
    {
        std::lock_guard lock(lock_);
        elements_.emplace_back(std::forward<Args>(args)...);
        not_empty_.notify_all();
    }

    T pop()
    {
        std::unique_lock lock(lock_);
        not_empty_.wait(lock, [this] { return !elements_.empty(); });
        T front = std::move(elements_.front());
        elements_.pop_front();
        return front;
    }

private:
    std::deque<T> elements_;
    std::mutex lock_;
    std::condition_variable not_empty_;
};

} // namespace vardex::libs
