#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>

namespace vardex::libs {

// FIFO whose consumer sleeps until an element arrives. A producer may charge
// each element a cost (bytes, say); try_push refuses an element whose cost
// would take the total past the capacity, so a flood cannot grow the queue
// without limit. push is never refused: it is for the few elements that must
// always arrive, such as an end-of-stream marker.
template <typename T>
class blocked_queue {
public:
    using element_type = T;
    static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

    explicit blocked_queue(std::size_t capacity = unbounded) : capacity_(capacity) {}

    template <typename... Args>
    void push(Args&&... args)
    {
        std::lock_guard lock(lock_);
        elements_.emplace_back(std::piecewise_construct, std::forward_as_tuple(0),
                               std::forward_as_tuple(std::forward<Args>(args)...));
        not_empty_.notify_all();
    }

    // False, and nothing queued, when `cost` does not fit into what is left.
    template <typename... Args>
    bool try_push(std::size_t cost, Args&&... args)
    {
        std::lock_guard lock(lock_);
        if (!fits(cost))
            return false;
        elements_.emplace_back(std::piecewise_construct, std::forward_as_tuple(cost),
                               std::forward_as_tuple(std::forward<Args>(args)...));
        used_ += cost;
        not_empty_.notify_all();
        return true;
    }

    // Whether an element of `cost` would be taken now. Only a sole producer can
    // rely on the answer until its next push.
    bool has_room(std::size_t cost)
    {
        std::lock_guard lock(lock_);
        return fits(cost);
    }

    T pop()
    {
        std::unique_lock lock(lock_);
        not_empty_.wait(lock, [this] { return !elements_.empty(); });
        auto& [cost, front] = elements_.front();
        T value = std::move(front);
        used_ -= cost;
        elements_.pop_front();
        return value;
    }

private:
    bool fits(std::size_t cost) const { return cost <= capacity_ - used_; }

    std::deque<std::pair<std::size_t, T>> elements_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    std::mutex lock_;
    std::condition_variable not_empty_;
};

} // namespace vardex::libs
