#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace data_comm {

// One publication shared by every subscriber it goes to, so a fan-out copies no payload.
using shared_text = std::shared_ptr<const std::string>;

// Bounded queue between the publishers and the stream writer of one subscription.
// A subscriber that stops reading must not hold up the others: a publication waits on a full
// outbox at most `stall_limit`, and an outbox whose oldest line has seen no write for that long
// is reported stalled as well.
class subscriber_outbox {
public:
    using clock = std::chrono::steady_clock;

    enum class push_result { queued, closed, stalled };

    subscriber_outbox(std::size_t capacity_bytes, std::chrono::milliseconds stall_limit);

    // Queues `text` (always, when the outbox is empty, whatever its size).
    push_result push(shared_text text);

    static constexpr std::size_t max_batch = 256;

    // Writer side: waits until something is queued, the outbox is closed or `deadline` passes,
    // then moves up to max_batch of the queued texts into `batch` (which must be empty).
    void take(std::deque<shared_text>& batch, clock::time_point deadline);

    // Writer side: one queued text reached the stream. A long batch to a slow but live reader
    // keeps counting as progress.
    void note_written();

    // Refuses further pushes and wakes the writer and any waiting publisher; queued texts
    // can still be taken.
    void close();

    bool closed() const;

private:
    bool full_for(std::size_t size) const;
    bool stalled_at(clock::time_point now) const;
    clock::time_point last_progress() const;

    const std::size_t capacity_bytes_;
    const std::chrono::milliseconds stall_limit_;
    mutable std::mutex mutex_;
    std::condition_variable writer_wake_;
    std::condition_variable space_freed_;
    std::deque<shared_text> queued_;
    std::size_t queued_bytes_ = 0;
    // When the queue last started filling or was taken by the writer.
    clock::time_point progress_at_;
    // When the writer last completed a write; written without the mutex.
    std::atomic<clock::rep> written_at_{0};
    bool closed_ = false;
};

} // namespace data_comm
