#pragma once

#include "ebpf-agent/alerts/alert_checks.hpp"
#include "ebpf-agent/pipeline/record_expander.hpp"
#include "ebpf-agent/pipeline/ring_publisher.hpp"

#include <cstddef>
#include <vector>

namespace vardex::agent::pipeline {

class event_pipeline;

// What one ring's polling thread carries from record to record: its expansion buffer, the
// lines of the current poll and the publisher that sends them in record order. Only that
// thread calls take and end_poll.
class ring_stage {
public:
    explicit ring_stage(event_pipeline& pipeline);

    // One record from the ring: expanded, its alert checks offered to their workers, its
    // line rendered and kept for the end of the poll. A record of a topic nobody subscribed
    // to makes no line; its checks and command note still run.
    void take(const void* data, std::size_t size);

    // The poll's lines go to the publisher with one wake-up.
    void end_poll() { publisher_.hand_off(lines_); }

    // Records of `topic` that found the ring full: the pipeline's loss sink is told.
    void records_lost(std::int32_t topic, std::uint64_t count);

    // Returns once every line handed off so far is published.
    void wait_published() { publisher_.wait_published(); }

    // Lines dropped because the publisher's queue was full.
    std::uint64_t dropped_lines() const { return publisher_.dropped(); }

private:
    event_pipeline& pipeline_;
    // Lives as long as the pipeline, so the alert workers' queued checks may hold it.
    alerts::alert_publisher publish_alert_;
    record_expander expander_;
    std::vector<ring_line> lines_;
    ring_publisher publisher_;
};

} // namespace vardex::agent::pipeline
