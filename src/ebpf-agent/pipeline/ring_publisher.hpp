#pragma once

#include "ebpf-agent/enrich/line_tail.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vardex::agent::pipeline {

class event_pipeline;

// A rendered line on its way out; `tail`, when set, is still being read on a worker.
struct ring_line {
    std::int32_t topic;
    libs::event_line line;
    std::shared_ptr<enrich::pending_tail> tail;
};

// The in-order publisher of one ring: its own thread takes the ring's lines a poll at a
// time, waits where a line waits for its tail, and publishes the lines in the order they
// were handed off, so the ring thread never waits for a worker or a subscriber.
class ring_publisher {
public:
    explicit ring_publisher(event_pipeline& pipeline);
    // Publishes what was handed off, then ends the thread.
    ~ring_publisher();
    ring_publisher(const ring_publisher&) = delete;
    ring_publisher& operator=(const ring_publisher&) = delete;

    // At most this many lines wait for the publisher: a sink slower than the ring for long
    // drops the newest lines (counted) instead of growing the agent without bound.
    static constexpr std::size_t queue_capacity = 65536;

    // Takes the lines (leaving `lines` empty) with one wake-up of the publisher.
    void hand_off(std::vector<ring_line>& lines);

    // Lines dropped because the queue was full.
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

    // Returns once everything handed off so far has been published.
    void wait_published();

private:
    void run();
    void publish(std::deque<ring_line>& lines);

    event_pipeline& pipeline_;
    std::mutex mutex_;
    std::condition_variable queued_changed_;
    std::condition_variable published_changed_;
    std::deque<ring_line> queued_;
    std::uint64_t handed_ = 0;
    std::uint64_t published_ = 0;
    std::atomic<std::uint64_t> dropped_{0};
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace vardex::agent::pipeline
