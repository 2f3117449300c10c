#include "ebpf-agent/probes/topic_map_update.hpp"

#include <bpf/bpf.h>

#include <cstdio>
#include <cstring>

namespace {

bpf_map* find_map(const bpf_object_skeleton* skeleton, const char* name) {
  for (int i = 0; i < skeleton->map_cnt; ++i)
    if (std::strcmp(skeleton->maps[i].name, name) == 0) return *skeleton->maps[i].map;
  return nullptr;
}

void detach_program(bpf_object_skeleton* skeleton, const char* name) {
  for (int i = 0; i < skeleton->prog_cnt; ++i) {
    bpf_prog_skeleton& entry = skeleton->progs[i];
    if (std::strcmp(entry.name, name) != 0) continue;
    std::fprintf(stderr, "%s is not enabled\n", name);
    bpf_link__destroy(*entry.link);
    *entry.link = nullptr;
    entry = skeleton->progs[skeleton->prog_cnt - 1];
    --skeleton->prog_cnt;
    return;
  }
}

}  // namespace

int update_topic_map(const loader_profile& profile, bpf_object_skeleton* skeleton, int mask) {
  bpf_map* map = find_map(skeleton, "topic_map");
  int fd = map ? bpf_map__fd(map) : -1;
  if (fd < 0) {
    std::fputs("Failed to get map descriptor\n", stderr);
    return -1;
  }
  const uint32_t slot = 0;
  if (bpf_map_update_elem(fd, &slot, &mask, BPF_ANY) != 0) {
    std::fputs("Failed to update map\n", stderr);
    return -1;
  }
  std::fputs(profile.map_updated, stdout);
  return 0;
}

void detach_disabled_probes(const loader_profile& profile, bpf_object_skeleton* skeleton, int mask) {
  for (const probe_group& group : profile.groups) {
    if ((mask & group.bit) != 0) continue;
    for (const char* name : group.programs) detach_program(skeleton, name);
  }
}
