/*
 * Passes lines to process-wide sinks that can be replaced at run time. Setters and publishers
 * share one lock, so a sink is never swapped during a call, and a sink that calls back into these
 * functions would deadlock.
 */
#include "ebpf-agent/pipeline/publish_event_line.hpp"

#include "ebpf-kernel/ebpf_types.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace vardex::agent {

namespace {

std::mutex publish_lock;
event_line_sink current_sink;
event_batch_sink current_batch_sink;

} // namespace

void set_event_line_sink(event_line_sink sink)
{
    std::lock_guard guard(publish_lock);
    current_sink = std::move(sink);
}

void set_event_batch_sink(event_batch_sink sink)
{
    std::lock_guard guard(publish_lock);
    current_batch_sink = std::move(sink);
}

bool publishable(int type, const std::string& line)
{
    // A type of 0 has no topic bit, so its line is dropped whatever the text.
    return (type & TOPIC_MASK_ALL) != 0 && !line.empty();
}

void publish_event_line(int type, const std::string& line)
{
    if (!publishable(type, line))
        return;
    std::lock_guard guard(publish_lock);
    if (current_sink)
        current_sink(type, line);
}

void publish_event_lines(event_line_batch& lines)
{
    std::erase_if(lines, [](const auto& line) { return !publishable(line.first, line.second); });
    if (lines.empty())
        return;
    std::lock_guard guard(publish_lock);
    if (current_batch_sink) {
        // The batch sink may move the texts out, so the line sink must not read them afterwards.
        current_batch_sink(lines);
        return;
    }
    if (current_sink)
        for (const auto& [topic, text] : lines)
            current_sink(topic, text);
}

} // namespace vardex::agent
