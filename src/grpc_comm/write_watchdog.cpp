#include "grpc_comm/write_watchdog.hpp"

#include <algorithm>

namespace data_comm {

write_watchdog::write_watchdog(std::chrono::milliseconds limit) : limit_(limit), thread_([this] { run(); }) {}

write_watchdog::~write_watchdog()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_one();
    thread_.join();
}

write_watchdog::armed::armed(write_watchdog& watchdog, grpc::ServerContext& context) : watchdog_(watchdog)
{
    bool wake;
    {
        std::lock_guard lock(watchdog_.mutex_);
        id_ = watchdog_.next_id_++;
        watchdog_.armed_.emplace(id_, entry{&context, clock::now() + watchdog_.limit_});
        // Deadlines only grow with the id: a watchdog already waiting for one need not wake.
        wake = watchdog_.idle_;
    }
    if (wake)
        watchdog_.changed_.notify_one();
}

write_watchdog::armed::~armed()
{
    std::lock_guard lock(watchdog_.mutex_);
    watchdog_.armed_.erase(id_);
}

bool write_watchdog::armed::fired() const
{
    std::lock_guard lock(watchdog_.mutex_);
    const auto it = watchdog_.armed_.find(id_);
    return it != watchdog_.armed_.end() && it->second.fired;
}

void write_watchdog::run()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto pending = std::find_if(armed_.begin(), armed_.end(), [](const auto& e) { return !e.second.fired; });
        if (pending == armed_.end()) {
            idle_ = true;
            changed_.wait(lock);
            idle_ = false;
            continue;
        }
        // A copy: the entry may be erased while this waits.
        if (const clock::time_point deadline = pending->second.deadline; clock::now() < deadline) {
            changed_.wait_until(lock, deadline);
            continue;
        }
        // The entry is erased under this lock before its call ends, so the context is valid.
        // Counted first, so whoever sees the call end also sees it counted.
        ++cut_off_;
        pending->second.fired = true;
        pending->second.context->TryCancel();
    }
}

} // namespace data_comm
