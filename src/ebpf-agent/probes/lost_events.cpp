/*
 * Adds up the per-CPU counts of lost events and limits how often they are reported.
 */
#include "ebpf-agent/probes/lost_events.hpp"

#include <bpf/bpf.h>

#include <vector>

namespace vardex::agent::probes {

std::optional<lost_counts> read_lost_events(const bpf_map* lost_events) {
  const int cpus = libbpf_num_possible_cpus();
  const int fd = lost_events != nullptr ? bpf_map__fd(lost_events) : -1;
  if (cpus <= 0 || fd < 0) return std::nullopt;
  // A per-CPU lookup writes one value for each possible CPU, including offline ones, so a smaller
  // buffer would be overrun.
  std::vector<uint64_t> per_cpu(static_cast<size_t>(cpus));
  lost_counts counts{};
  for (uint32_t entry = 0; entry < counts.size(); ++entry) {
    if (bpf_map_lookup_elem(fd, &entry, per_cpu.data()) != 0) return std::nullopt;
    for (uint64_t count : per_cpu) counts[entry] += count;
  }
  return counts;
}

int32_t lost_entry_topic(size_t entry) {
  // Entry 0 gives 1 and entry 3 gives 8; the last entry belongs to no single topic and gives 0.
  return entry + 1 < LOST_TOPIC_ENTRIES ? int32_t{1} << entry : 0;
}

std::optional<std::string> lost_event_reporter::observe(uint64_t total, clock::time_point now) {
  if (total <= reported_total_) return std::nullopt;
  // Losses held back here are reported later, because reported_total_ moves only with a line:
  // after a report at 100, a total of 130 inside the interval gives nothing, and 150 after it
  // reports 50.
  if (last_report_ && now - *last_report_ < report_interval) return std::nullopt;
  std::string line = std::string(label_) + " probes lost " + std::to_string(total - reported_total_) +
                     " events to a full ring buffer (" + std::to_string(total) + " in total)\n";
  reported_total_ = total;
  last_report_ = now;
  return line;
}

}  // namespace vardex::agent::probes
