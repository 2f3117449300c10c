/*
 * Passes lines to the installed sink under one mutex, so replacing the sink never overlaps a
 * publication. The sink runs with that mutex held and must not call back into these functions.
 */
#include "publish_event_line.hpp"

#include "ebpf-kernel/ebpf_types.h"

#include <mutex>
#include <utility>

namespace vardex::agent {

namespace {

std::mutex publish_lock;
event_line_sink current_sink;

} // namespace

void set_event_line_sink(event_line_sink sink)
{
    std::lock_guard guard(publish_lock);
    current_sink = std::move(sink);
}

void publish_event_line(int type, const std::string& line)
{
    if ((type & TOPIC_MASK_ALL) == 0 || line.empty())
        return;
    std::lock_guard guard(publish_lock);
    if (current_sink)
        current_sink(type, line);
}

} // namespace vardex::agent
