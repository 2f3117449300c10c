/*
 * Connects the ring callbacks to their stages and funnels every stage's output into one sink. The
 * static callbacks cast the context back to its ring_stage, which renders and queues; finished
 * lines return through publish. One lock serialises the line sink and the loss sink, while a
 * second guards the list of rings.
 */
#include "ebpf-agent/pipeline/event_pipeline.hpp"

#include "ebpf-agent/pipeline/ring_stage.hpp"
#include "ebpf-agent/pipeline/subscribed_topics.hpp"

#include <algorithm>
#include <utility>

namespace vardex::agent::pipeline {

event_pipeline::event_pipeline(event_batch_sink sink, wall_clock clock, loss_sink losses)
    : sink_(std::move(sink)), clock_(std::move(clock)), losses_(std::move(losses))
{
}

// The stages' publishers finish what was handed off before the sink goes.
event_pipeline::~event_pipeline() = default;

ring_stage& event_pipeline::add_ring()
{
    std::lock_guard guard(rings_lock_);
    // The list holds pointers, so a stage keeps its address as more rings are added; that address
    // serves as the callback context.
    return *rings_.emplace_back(std::make_unique<ring_stage>(*this));
}

int event_pipeline::on_sample(void* context, void* data, std::size_t size)
{
    static_cast<ring_stage*>(context)->take(data, size);
    // Polling goes on whatever one record held.
    return 0;
}

void event_pipeline::on_poll_end(void* context)
{
    static_cast<ring_stage*>(context)->end_poll();
}

void event_pipeline::on_records_lost(void* context, std::int32_t topic, std::uint64_t count)
{
    static_cast<ring_stage*>(context)->records_lost(topic, count);
}

void event_pipeline::announce_loss(std::int32_t topic, std::uint64_t count)
{
    // Sharing the lock with publish means a loss notice never overlaps a batch in the sink.
    std::lock_guard guard(publish_lock_);
    if (losses_)
        losses_(topic, count);
}

void event_pipeline::publish(event_line_batch& lines)
{
    // Filtering happens before the lock is taken and edits the caller's batch in place.
    std::erase_if(lines, [](const auto& line) { return !publishable(line.first, line.second.text); });
    if (lines.empty())
        return;
    std::lock_guard guard(publish_lock_);
    if (sink_)
        sink_(lines);
}

void event_pipeline::publish(std::int32_t topic, std::string text)
{
    publish(topic, libs::event_line{std::move(text), {}});
}

void event_pipeline::publish(std::int32_t topic, libs::event_line line)
{
    event_line_batch lines;
    lines.emplace_back(topic, std::move(line));
    publish(lines);
}

void event_pipeline::wait_published()
{
    // The lock is held for the whole wait, so add_ring blocks until the rings have drained.
    std::lock_guard guard(rings_lock_);
    for (const auto& ring : rings_)
        ring->wait_published();
}

std::uint64_t event_pipeline::publisher_dropped_lines() const
{
    std::lock_guard guard(rings_lock_);
    std::uint64_t total = 0;
    for (const auto& ring : rings_)
        total += ring->dropped_lines();
    return total;
}

} // namespace vardex::agent::pipeline
