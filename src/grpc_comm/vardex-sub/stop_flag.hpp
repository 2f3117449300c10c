#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace data_comm {

// Raised once from any thread; waits in between end as soon as it is.
class stop_flag {
public:
    void raise()
    {
        {
            std::lock_guard lock(mutex_);
            raised_ = true;
        }
        changed_.notify_all();
    }
    bool raised() const
    {
        std::lock_guard lock(mutex_);
        return raised_;
    }
    // True when raised before `period` ran out.
    bool wait_for(std::chrono::milliseconds period)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, period, [this] { return raised_; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

} // namespace data_comm
