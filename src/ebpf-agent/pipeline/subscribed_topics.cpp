/*
 * Holds one process-wide topic mask, stored by the announcing side and read for each event.
 */
#include "ebpf-agent/pipeline/subscribed_topics.hpp"

#include "ebpf-kernel/ebpf_types.h"

#include <atomic>

namespace vardex::agent::pipeline {

namespace {

std::atomic<int> announced{TOPIC_MASK_ALL};

} // namespace

void set_subscribed_topics(int mask)
{
    announced.store(mask, std::memory_order_relaxed);
}

bool topic_subscribed(int type)
{
    // One shared bit is enough; bits outside TOPIC_MASK_ALL do not count even if they were
    // announced.
    return (type & announced.load(std::memory_order_relaxed) & TOPIC_MASK_ALL) != 0;
}

bool publishable(int type, const std::string& line)
{
    return (type & TOPIC_MASK_ALL) != 0 && !line.empty();
}

} // namespace vardex::agent::pipeline
