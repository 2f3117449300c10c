/*
 * Queues the lines of one subscription under a single mutex: publishers append at the back, and
 * the stream's writer takes batches from the front. Dropped lines gather in dropped_unannounced_,
 * which is handed over once, either to the next item queued as its lost_before or to
 * take_dropped() when nothing is queued. After close() pushes are refused, while take() still
 * empties what is left.
 */
#include "grpc_comm/subscriber_outbox.hpp"

#include "grpc_comm/loss_notice.hpp"

#include <utility>

namespace data_comm {

namespace {

// Used both to add and to subtract, so queued_bytes_ returns to 0 with an empty queue; this holds
// because a shared line is const.
std::size_t queued_size(const vardex::libs::event_line& line)
{
    return line.text.size() + line.fields.size() * sizeof(vardex::libs::field_span);
}

} // namespace

shared_line make_shared_line(std::string text)
{
    return std::make_shared<const vardex::libs::event_line>(vardex::libs::event_line{std::move(text), {}});
}

subscriber_outbox::subscriber_outbox(std::size_t capacity_bytes) : capacity_bytes_(capacity_bytes) {}

subscriber_outbox::push_result subscriber_outbox::push(shared_line line) { return push(std::move(line), true); }

subscriber_outbox::push_result subscriber_outbox::push_unnumbered(shared_line line)
{
    return push(std::move(line), false);
}

subscriber_outbox::push_result subscriber_outbox::push(shared_line line, bool numbered)
{
    std::unique_lock lock(mutex_);
    if (closed_)
        return push_result::closed;
    const std::uint64_t seq = numbered ? ++last_seq_ : 0;
    const std::size_t size = queued_size(*line);
    if (!queued_.empty() && queued_bytes_ + size > capacity_bytes_) {
        ++dropped_unannounced_;
        ++dropped_total_;
        // The writer may be idle with nothing else to wake it for the announcement.
        lock.unlock();
        writer_wake_.notify_one();
        return push_result::dropped;
    }
    const bool was_empty = queued_.empty();
    queued_bytes_ += size;
    queued_.push_back({std::move(line), seq, std::exchange(dropped_unannounced_, 0)});
    lock.unlock();
    // The writer sleeps only while the queue is empty, so later pushes need no wake-up.
    if (was_empty)
        writer_wake_.notify_one();
    return push_result::queued;
}

void subscriber_outbox::push_ring_loss(std::uint64_t count)
{
    shared_line notice = make_shared_line(loss_notice(count, loss_cause::ring_full));
    std::unique_lock lock(mutex_);
    if (closed_)
        return;
    const bool was_empty = queued_.empty();
    queued_bytes_ += queued_size(*notice);
    queued_.push_back({std::move(notice), 0, std::exchange(dropped_unannounced_, 0), count});
    lock.unlock();
    if (was_empty)
        writer_wake_.notify_one();
}

void subscriber_outbox::take(std::deque<item>& batch, clock::time_point deadline)
{
    std::unique_lock lock(mutex_);
    writer_wake_.wait_until(lock, deadline,
                            [this] { return !queued_.empty() || closed_ || dropped_unannounced_ != 0; });
    // The batch can stay empty after a timeout, a close or a drop. In the last case the caller
    // must call take_dropped(), or the next take() returns at once again.
    while (!queued_.empty() && batch.size() < max_batch) {
        queued_bytes_ -= queued_size(*queued_.front().line);
        batch.push_back(std::move(queued_.front()));
        queued_.pop_front();
    }
}

std::uint64_t subscriber_outbox::take_dropped()
{
    std::lock_guard lock(mutex_);
    // While items are queued the count is kept back, since those lines come before the gap.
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
