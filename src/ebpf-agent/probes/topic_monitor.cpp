/*
 * Carries announced masks from the pub/sub service to one probe object. The observer only posts to
 * the object's mailbox; the monitor thread takes masks out and applies them, so map updates run on
 * this thread. The last mask, kept in the loader state, filters out repeats.
 */
#include "ebpf-agent/probes/topic_monitor.hpp"

#include "ebpf-agent/pipeline/subscribed_topics.hpp"
#include "ebpf-agent/probes/probe_messages.hpp"

#include <cstdio>

namespace vardex::agent::probes {

void apply_mask(const monitor_params& params, int mask)
{
    std::fputs(received_line(*params.object, mask).c_str(), stdout);
    std::fflush(stdout);
    loader_state& state = *params.object->state;
    if (mask == state.last_mask)
        return;
    std::printf("topic = %d\n", mask);
    state.last_mask = mask;
    vardex::agent::pipeline::set_subscribed_topics(mask);
    if (params.update != nullptr && params.skeleton != nullptr)
        params.update(*params.object, params.skeleton, mask);
}

void* topic_monitor(void* raw)
{
    const auto& params = *static_cast<const monitor_params*>(raw);
    mask_mailbox& masks = params.object->state->masks;
    // The current mask arrives at once; no subscriber slot is taken, so no client can crowd us out.
    const uint64_t observer = params.source->observe_mask([&masks](int32_t mask) { masks.post(mask); });
    // Tests the optional, not its value: a mask of 0 is still applied.
    while (const auto mask = masks.take())
        apply_mask(params, *mask);
    // The observer holds a reference to the mailbox, so it is removed before the thread ends.
    params.source->stop_observing_mask(observer);
    return nullptr;
}

} // namespace vardex::agent::probes
