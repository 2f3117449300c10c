// Accounting of records the probes could not reserve (ring buffer full).
#pragma once

#include "ebpf-kernel/ebpf_types.h"

#include <bpf/libbpf.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vardex::agent::probes {

// Records lost to a full ring, by topic entry (see LOST_TOPIC_ENTRIES), summed over the CPUs.
using lost_counts = std::array<uint64_t, LOST_TOPIC_ENTRIES>;

// The lost_events map's counts; nullopt when it cannot be read.
std::optional<lost_counts> read_lost_events(const bpf_map* lost_events);

// The topic of a lost_events entry; 0 for the entry of any other type.
int32_t lost_entry_topic(size_t entry);

// What grew in the counts since the last observation, entry by entry.
class lost_counts_follower {
 public:
  template <class OnGrowth>  // void(size_t entry, uint64_t grown)
  void observe(const lost_counts& counts, OnGrowth on_growth) {
    for (size_t entry = 0; entry < counts.size(); ++entry)
      if (counts[entry] > seen_[entry]) {
        on_growth(entry, counts[entry] - seen_[entry]);
        seen_[entry] = counts[entry];
      }
  }

 private:
  lost_counts seen_{};
};

// Decides when a loss is reported: only when the count grew, at most once a minute.
class lost_event_reporter {
 public:
  using clock = std::chrono::steady_clock;
  static constexpr auto report_interval = std::chrono::minutes(1);

  explicit lost_event_reporter(const char* label) : label_(label) {}

  // The line to print for this observation of the running total, if any.
  std::optional<std::string> observe(uint64_t total, clock::time_point now);

 private:
  const char* label_;
  uint64_t reported_total_ = 0;
  std::optional<clock::time_point> last_report_;
};

}  // namespace vardex::agent::probes
