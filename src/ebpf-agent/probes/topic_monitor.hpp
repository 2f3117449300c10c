// Follows the union of subscribed topics, announced in process by the pub/sub service, and writes
// each new mask into the object's topic_map.
#pragma once

#include "ebpf-agent/probes/probe_object.hpp"
#include "grpc_comm/pubsub_service.hpp"

#include <bpf/libbpf.h>

namespace vardex::agent::probes {

struct monitor_params {
    int (*update)(const probe_object&, bpf_object_skeleton*, int);
    bpf_object_skeleton* skeleton;
    const probe_object* object;
    data_comm::PubSubServiceImpl* source;
};

// pthread body; params stays owned by the loader. Ends once the object's masks are closed.
void* topic_monitor(void* params);

// One announced mask: prints it, and applies it when it differs from the last one.
void apply_mask(const monitor_params& params, int mask);

} // namespace vardex::agent::probes
