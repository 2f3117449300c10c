#include "grpc_comm/subscriber_outbox.hpp"

#include <algorithm>

namespace data_comm {

subscriber_outbox::subscriber_outbox(std::size_t capacity_bytes, std::chrono::milliseconds stall_limit)
    : capacity_bytes_(capacity_bytes), stall_limit_(stall_limit), progress_at_(clock::now())
{
}

bool subscriber_outbox::full_for(std::size_t size) const
{
    return !queued_.empty() && queued_bytes_ + size > capacity_bytes_;
}

subscriber_outbox::clock::time_point subscriber_outbox::last_progress() const
{
    const clock::time_point written{clock::duration(written_at_.load(std::memory_order_relaxed))};
    return std::max(progress_at_, written);
}

bool subscriber_outbox::stalled_at(clock::time_point now) const
{
    return !queued_.empty() && now - last_progress() > stall_limit_;
}

void subscriber_outbox::note_written()
{
    written_at_.store(clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

subscriber_outbox::push_result subscriber_outbox::push(shared_text text)
{
    std::unique_lock lock(mutex_);
    // A publication waits for room at most stall_limit_, however slowly the writer moves.
    const clock::time_point give_up = clock::now() + stall_limit_;
    while (!closed_ && full_for(text->size())) {
        if (space_freed_.wait_until(lock, give_up) == std::cv_status::timeout && !closed_ &&
            full_for(text->size()))
            return push_result::stalled;
    }
    if (closed_)
        return push_result::closed;
    if (stalled_at(clock::now()))
        return push_result::stalled;
    const bool was_empty = queued_.empty();
    if (was_empty)
        progress_at_ = clock::now();
    queued_bytes_ += text->size();
    queued_.push_back(std::move(text));
    lock.unlock();
    if (was_empty)
        writer_wake_.notify_one();
    return push_result::queued;
}

void subscriber_outbox::take(std::deque<shared_text>& batch, clock::time_point deadline)
{
    std::unique_lock lock(mutex_);
    writer_wake_.wait_until(lock, deadline, [this] { return !queued_.empty() || closed_; });
    if (queued_.empty())
        return;
    // Taking a bounded share frees room for the publishers while the writer works on it.
    while (!queued_.empty() && batch.size() < max_batch) {
        queued_bytes_ -= queued_.front()->size();
        batch.push_back(std::move(queued_.front()));
        queued_.pop_front();
    }
    progress_at_ = clock::now();
    lock.unlock();
    space_freed_.notify_all();
}

void subscriber_outbox::close()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    writer_wake_.notify_one();
    space_freed_.notify_all();
}

bool subscriber_outbox::closed() const
{
    std::lock_guard lock(mutex_);
    return closed_;
}

} // namespace data_comm
