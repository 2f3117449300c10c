// Loaders running in a forked "agent" process, as the agent runs them, so that
// loops measured in the benchmark process are not dropped by the own-process
// filter. Driven through a pipe: "<mask>\n" sets the topic mask, EOF stops them.
#pragma once

#include "ebpf-agent/probes/probe_object.hpp"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class agent_process {
 public:
  explicit agent_process(std::vector<const vardex::agent::probes::probe_object*> objects);
  ~agent_process();
  agent_process(const agent_process&) = delete;
  agent_process& operator=(const agent_process&) = delete;

  bool ready() const { return ready_; }
  bool set_mask(int mask);

 private:
  std::string reply() const;

  pid_t pid_ = -1;
  int commands_ = -1;
  int replies_ = -1;
  bool ready_ = false;
};
