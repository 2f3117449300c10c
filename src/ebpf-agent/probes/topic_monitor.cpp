#include "ebpf-agent/probes/topic_monitor.hpp"

#include "ebpf-agent/pipeline/subscribed_topics.hpp"

#include <cstdio>
#include <string>

void apply_mask(const monitor_params& params, int mask) {
  std::printf(params.profile->received, std::to_string(mask).c_str());
  std::fflush(stdout);
  loader_state& state = *params.state;
  if (mask == state.last_mask) return;
  std::printf("topic = %d\n", mask);
  state.last_mask = mask;
  vardex::agent::set_subscribed_topics(mask);
  if (params.update != nullptr && params.skeleton != nullptr)
    params.update(*params.profile, params.skeleton, mask);
}

void* topic_monitor(void* raw) {
  const auto& params = *static_cast<const monitor_params*>(raw);
  mask_mailbox& masks = params.state->masks;
  // The current mask arrives at once; no subscriber slot is taken, so no client can crowd us out.
  const uint64_t observer = params.source->observe_mask([&masks](int32_t mask) { masks.post(mask); });
  while (const auto mask = masks.take()) apply_mask(params, *mask);
  params.source->stop_observing_mask(observer);
  return nullptr;
}
