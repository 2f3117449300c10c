// What the exact-record tests need: the CPUs to storm, a pin to one of them
// (per-CPU state is what could carry one event's bytes into the next), and a
// search of a whole record for bytes it must not hold.
#pragma once

#include "ebpf_types.h"

#include <sched.h>

#include <string_view>
#include <vector>

namespace probe_test {

// The CPUs this process may run on.
std::vector<int> usable_cpus();

// Pins the calling thread, and the children it forks, to one CPU while it lives.
class cpu_pin {
 public:
  explicit cpu_pin(int cpu);
  ~cpu_pin();
  cpu_pin(const cpu_pin&) = delete;
  cpu_pin& operator=(const cpu_pin&) = delete;
  bool pinned() const { return pinned_; }

 private:
  cpu_set_t before_{};
  bool pinned_ = false;
};

// True when `bytes` occur anywhere in the record, padding and unused fields included.
bool holds_bytes(const ebpf_event& event, std::string_view bytes);

// Becomes uid and gid 65534 (nobody, nogroup) for good; false when the change fails.
bool become_nobody();

}  // namespace probe_test
