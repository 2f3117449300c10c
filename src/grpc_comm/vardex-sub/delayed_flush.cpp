#include "grpc_comm/vardex-sub/delayed_flush.hpp"

namespace data_comm {

delayed_flush::delayed_flush(std::FILE* stream, std::chrono::milliseconds delay)
    : stream_(stream), delay_(delay), thread_([this] { run(); })
{
}

delayed_flush::~delayed_flush()
{
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    std::fflush(stream_);
}

void delayed_flush::written()
{
    if (pending_.exchange(true, std::memory_order_acq_rel))
        return;
    std::lock_guard guard(mutex_);
    wake_.notify_one();
}

void delayed_flush::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || pending_.load(std::memory_order_acquire); });
        if (stopping_)
            return;
        // Lines keep arriving meanwhile; one flush takes them all.
        wake_.wait_for(lock, delay_, [this] { return stopping_; });
        // Cleared before the flush: a line written during it starts the next burst.
        pending_.store(false, std::memory_order_release);
        lock.unlock();
        std::fflush(stream_);
        lock.lock();
    }
}

} // namespace data_comm
