/*
 * Helpers for tests that control which CPU and which user they run as, and that search raw record
 * bytes.
 */
#include "storm_support.hpp"

#include <grp.h>
#include <unistd.h>

#include <algorithm>

namespace probe_test {

std::vector<int> usable_cpus() {
  cpu_set_t allowed;
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  return cpus;
}

cpu_pin::cpu_pin(int cpu) {
  // The old mask is saved before any change. If this fails, pinned_ stays false and the destructor
  // restores nothing.
  if (sched_getaffinity(0, sizeof before_, &before_) != 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
}

cpu_pin::~cpu_pin() {
  if (pinned_) sched_setaffinity(0, sizeof before_, &before_);
}

bool holds_bytes(const ebpf_event& event, std::string_view bytes) {
  const auto* begin = reinterpret_cast<const char*>(&event);
  const auto* end = begin + sizeof event;
  return std::search(begin, end, bytes.begin(), bytes.end()) != end;
}

bool become_nobody() {
  // The order matters: once setresuid gives up root, the groups and the gid could no longer be
  // changed.
  return setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0;
}

}  // namespace probe_test
