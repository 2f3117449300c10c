// What distinguishes one loader from another: its texts, its probe groups and
// the per-loader state shared by its threads and its SIGINT handler.
#pragma once

#include "ebpf-agent/probes/kernel_adaptation.hpp"
#include "ebpf-agent/probes/mask_mailbox.hpp"

#include <atomic>
#include <span>
#include <vector>

struct probe_group {
  int bit;
  std::vector<const char*> programs;
};

struct loader_profile {
  const char* label;               // "process": names the object in adaptation and loss lines
  const char* open_failed;
  bool load_failure_shows_error;   // "...: %d\n" with the load error, result = that error
  const char* started;
  const char* params_failed;
  const char* monitor_failed;      // one %d: the thread creation error
  const char* received;            // one %s: the control message
  const char* map_updated;
  std::span<const probe_group> groups;
  std::span<const program_alternatives> alternatives = {};  // stand-ins where a program cannot load
};

struct loader_state {
  std::atomic<int> stop{0};
  std::atomic<bool> cleaning{false};
  mask_mailbox masks;
  int last_mask = 0;  // touched by the monitor thread only
};
