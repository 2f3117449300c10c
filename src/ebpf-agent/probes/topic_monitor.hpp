// Follows the union of subscribed topics, announced in process by the pub/sub service, and writes
// each new mask into the object's topic_map.
#pragma once

#include "grpc_comm/pubsub_service.hpp"
#include "ebpf-agent/probes/loader_profile.hpp"

#include <bpf/libbpf.h>

struct monitor_params {
  int (*update)(const loader_profile&, bpf_object_skeleton*, int);
  bpf_object_skeleton* skeleton;
  const loader_profile* profile;
  loader_state* state;
  data_comm::PubSubServiceImpl* source;
};

// pthread body; params stays owned by the loader. Ends once state->masks is closed.
void* topic_monitor(void* params);

// One announced mask: prints it, and applies it when it differs from the last one.
void apply_mask(const monitor_params& params, int mask);
