// The run of one loader, shared by all four: open, size the ring, tell the
// object our pid, adapt to the kernel, load, attach, trim disabled groups,
// start the topic monitor, poll until stopped, clean up on every path.
#pragma once

#include "ebpf-agent/probes/loader_profile.hpp"

#include <bpf/libbpf.h>

#include <cstdint>

// The typed skeleton of one object behind plain function pointers.
struct object_ops {
  void* (*open)();
  bpf_object_skeleton* (*skeleton)(void* object);
  void (*set_own_pid)(void* object, int pid);  // null: the object has no own-process filter
  void (*destroy)(void* object);
};

int run_loader(loader_state& state, const loader_profile& profile, const object_ops& ops,
               ring_buffer_sample_fn sample_cb, int32_t ring_bytes, int32_t start_mask);
