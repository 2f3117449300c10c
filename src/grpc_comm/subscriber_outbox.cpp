#include "grpc_comm/subscriber_outbox.hpp"

#include <utility>

namespace data_comm {

subscriber_outbox::subscriber_outbox(std::size_t capacity_bytes) : capacity_bytes_(capacity_bytes) {}

subscriber_outbox::push_result subscriber_outbox::push(shared_text text)
{
    std::unique_lock lock(mutex_);
    if (closed_)
        return push_result::closed;
    if (!queued_.empty() && queued_bytes_ + text->size() > capacity_bytes_) {
        ++dropped_unannounced_;
        ++dropped_total_;
        // The writer may be idle with nothing else to wake it for the announcement.
        lock.unlock();
        writer_wake_.notify_one();
        return push_result::dropped;
    }
    const bool was_empty = queued_.empty();
    queued_bytes_ += text->size();
    queued_.push_back({std::move(text), std::exchange(dropped_unannounced_, 0)});
    lock.unlock();
    if (was_empty)
        writer_wake_.notify_one();
    return push_result::queued;
}

void subscriber_outbox::take(std::deque<item>& batch, clock::time_point deadline)
{
    std::unique_lock lock(mutex_);
    writer_wake_.wait_until(lock, deadline,
                            [this] { return !queued_.empty() || closed_ || dropped_unannounced_ != 0; });
    while (!queued_.empty() && batch.size() < max_batch) {
        queued_bytes_ -= queued_.front().text->size();
        batch.push_back(std::move(queued_.front()));
        queued_.pop_front();
    }
}

std::uint64_t subscriber_outbox::take_dropped()
{
    std::lock_guard lock(mutex_);
    return queued_.empty() ? std::exchange(dropped_unannounced_, 0) : 0;
}

std::uint64_t subscriber_outbox::dropped_total() const
{
    std::lock_guard lock(mutex_);
    return dropped_total_;
}

void subscriber_outbox::close()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    writer_wake_.notify_one();
}

bool subscriber_outbox::closed() const
{
    std::lock_guard lock(mutex_);
    return closed_;
}

} // namespace data_comm
