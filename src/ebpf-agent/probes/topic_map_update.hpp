// Writes the subscribed mask into an object's topic_map.
#pragma once

#include "ebpf-agent/probes/probe_object.hpp"

#include <bpf/libbpf.h>

namespace vardex::agent::probes {

// Entry 0 of topic_map <- mask. 0 on success, -1 on failure (message printed).
int update_topic_map(const probe_object& object, bpf_object_skeleton* skeleton, int mask);

} // namespace vardex::agent::probes
