// Writes into the object's topic_map and trims disabled probe groups.
#pragma once

#include "ebpf-agent/probes/loader_profile.hpp"

#include <bpf/libbpf.h>

// Entry 0 of topic_map <- mask. 0 on success, -1 on failure (message printed).
int update_topic_map(const loader_profile& profile, bpf_object_skeleton* skeleton, int mask);

// Detaches every program of a group whose bit is clear in mask and removes it
// from the skeleton's program list, so destroying the skeleton detaches it once.
void detach_disabled_probes(const loader_profile& profile, bpf_object_skeleton* skeleton, int mask);
