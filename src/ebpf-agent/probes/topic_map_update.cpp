/*
 * Looks up topic_map by name in the skeleton, gets its descriptor from libbpf and stores the mask
 * in entry 0. Either failure returns -1 before the success line is printed.
 */
#include "ebpf-agent/probes/topic_map_update.hpp"

#include "ebpf-agent/probes/probe_messages.hpp"

#include <bpf/bpf.h>

#include <cstdio>
#include <cstring>

namespace vardex::agent::probes {

namespace {

bpf_map* find_map(const bpf_object_skeleton* skeleton, const char* name)
{
    for (int i = 0; i < skeleton->map_cnt; ++i)
        if (std::strcmp(skeleton->maps[i].name, name) == 0)
            return *skeleton->maps[i].map;
    return nullptr;
}

} // namespace

int update_topic_map(const probe_object& object, bpf_object_skeleton* skeleton, int mask)
{
    bpf_map* map = find_map(skeleton, "topic_map");
    // A map that was not found becomes -1 too, so one check covers both cases.
    int fd = map ? bpf_map__fd(map) : -1;
    if (fd < 0) {
        std::fputs("Failed to get map descriptor\n", stderr);
        return -1;
    }
    const uint32_t slot = 0;
    // BPF_ANY overwrites whatever the entry holds, so later masks replace earlier ones.
    if (bpf_map_update_elem(fd, &slot, &mask, BPF_ANY) != 0) {
        std::fputs("Failed to update map\n", stderr);
        return -1;
    }
    std::fputs(map_updated_line(object).c_str(), stdout);
    return 0;
}

} // namespace vardex::agent::probes
