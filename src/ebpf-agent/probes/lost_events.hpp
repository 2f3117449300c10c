// Accounting of records the probes could not reserve (ring buffer full).
#pragma once

#include <bpf/libbpf.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vardex::agent::probes {

// Sum of the per-CPU lost_events counter; nullopt when it cannot be read.
std::optional<uint64_t> read_lost_events(const bpf_map* lost_events);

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
