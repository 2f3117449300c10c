#pragma once

#include "ebpf-agent/pipeline/line_sink.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vardex::agent::pipeline {

class ring_stage;

using wall_clock = std::function<std::time_t()>;
inline std::time_t system_clock() { return std::time(nullptr); }

// The agent's event path from the rings to its subscribers:
//   ring -> expand -> gate -> alerts | render -> tail -> publish
// Each ring has a stage (see ring_stage.hpp) that libbpf hands back as the ring-buffer
// context; every stage publishes through the one sink, one publication at a time.
class event_pipeline {
public:
    // `clock` gives the time each record is taken at (its line's and alerts' time stamp).
    explicit event_pipeline(event_batch_sink sink, wall_clock clock = system_clock, loss_sink losses = {});
    ~event_pipeline();
    event_pipeline(const event_pipeline&) = delete;
    event_pipeline& operator=(const event_pipeline&) = delete;

    // A stage for one more ring, alive as long as the pipeline; made before its ring is polled.
    ring_stage& add_ring();

    // libbpf's sample callback of every ring; `context` is that ring's stage.
    static int on_sample(void* context, void* data, std::size_t size);
    // End of one poll of that ring: the poll's lines go to its publisher at once.
    static void on_poll_end(void* context);
    // Records of `topic` that found that ring full: its subscribers are told.
    static void on_records_lost(void* context, std::int32_t topic, std::uint64_t count);

    // Publishes the publishable lines in order, in one hand-off to the sink.
    void publish(event_line_batch& lines);
    // One line from outside the rings (the kernel module's: text with no fields; an alert's).
    void publish(std::int32_t topic, std::string text);
    void publish(std::int32_t topic, libs::event_line line);

    // Returns once every ring's handed-off lines are published.
    void wait_published();

    // Records dropped before rendering: nobody subscribed to their topic, or they were cut
    // short or named a field they cannot hold.
    std::uint64_t unsubscribed_records() const { return unsubscribed_.load(std::memory_order_relaxed); }
    std::uint64_t malformed_records() const { return malformed_.load(std::memory_order_relaxed); }
    // Rendered lines dropped because a ring's publisher queue was full (its sink fell behind).
    std::uint64_t publisher_dropped_lines() const;

private:
    friend class ring_stage;

    void announce_loss(std::int32_t topic, std::uint64_t count);

    std::mutex publish_lock_;
    event_batch_sink sink_;
    wall_clock clock_;
    loss_sink losses_;
    mutable std::mutex rings_lock_;
    std::deque<std::unique_ptr<ring_stage>> rings_;
    std::atomic<std::uint64_t> unsubscribed_{0};
    std::atomic<std::uint64_t> malformed_{0};
};

} // namespace vardex::agent::pipeline
