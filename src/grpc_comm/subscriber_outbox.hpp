#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "libs/event_line.hpp"

namespace data_comm {

// One publication shared by every subscriber it goes to, so a fan-out copies no payload.
using shared_line = std::shared_ptr<const vardex::libs::event_line>;

shared_line make_shared_line(std::string text);

// Bounded queue between the publishers and the stream writer of one subscription. A publication
// never waits here: when the subscriber is too far behind, its line is dropped and counted, and
// the writer tells the subscriber how many it missed, at the place where they are missing.
class subscriber_outbox {
public:
    using clock = std::chrono::steady_clock;

    struct item {
        shared_line line;
        std::uint64_t seq;         // the line's number in this subscription; 0 for the server's own messages
        std::uint64_t lost_before; // lines dropped between the previous item and this one
        std::uint64_t ring_lost = 0; // not 0: `line` announces that many records lost before they were lines
    };

    enum class push_result { queued, dropped, closed };

    explicit subscriber_outbox(std::size_t capacity_bytes);

    // Queues a published line under the next number (always, when the outbox is empty, whatever
    // its size); a dropped line uses up its number too, so the reader sees the gap. Never blocks.
    push_result push(shared_line line);
    // The same for the server's own messages, which are not numbered.
    push_result push_unnumbered(shared_line line);
    // Queues the announcement of records lost before they became lines, even when full: it is
    // small, made at most once a second per ring, and its loss would go untold.
    void push_ring_loss(std::uint64_t count);

    static constexpr std::size_t max_batch = 256;

    // Writer side: waits until something is queued or dropped, the outbox is closed or
    // `deadline` passes, then moves up to max_batch of the queued items into `batch` (which
    // must be empty).
    void take(std::deque<item>& batch, clock::time_point deadline);

    // Writer side: the lines dropped after the last queued item, once every item was taken.
    std::uint64_t take_dropped();
    std::uint64_t dropped_total() const;

    // Refuses further pushes and wakes the writer; queued texts can still be taken.
    void close();

    bool closed() const;

private:
    push_result push(shared_line line, bool numbered);

    const std::size_t capacity_bytes_;
    mutable std::mutex mutex_;
    std::condition_variable writer_wake_;
    std::deque<item> queued_;
    std::size_t queued_bytes_ = 0;
    std::uint64_t dropped_unannounced_ = 0;
    std::uint64_t dropped_total_ = 0;
    std::uint64_t last_seq_ = 0;
    bool closed_ = false;
};

} // namespace data_comm
