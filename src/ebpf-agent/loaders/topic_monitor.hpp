// Follows the control topic 0, on which the pub/sub server announces the union
// of subscribed topics, and writes each new mask into the object's topic_map.
#pragma once

#include "loader_profile.hpp"

#include <bpf/libbpf.h>

struct monitor_params {
  int (*update)(const loader_profile&, bpf_object_skeleton*, int);
  bpf_object_skeleton* skeleton;
  const loader_profile* profile;
  loader_state* state;
};

// pthread body; params stays owned by the loader.
void* topic_monitor(void* params);

// One control message: prints it, and applies it when it announces a new mask.
void handle_control_message(const monitor_params& params, const char* text);
