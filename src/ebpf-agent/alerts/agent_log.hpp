#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace vardex::agent::alerts {

// /var/log/vardex/logs/vardex-ebpf.log under the path seam.
std::string agent_log_path();

// Records the agent log could not take (each one, not only those reported on standard error).
std::uint64_t agent_log_write_failures();

// Appends the one-line record `text` (caller supplies the newline; control bytes before it are
// written as \xHH) in one write and leaves the file at mode 0600.
// Failures are reported on standard error only, a failed write at most once per interval
// (`now` is the record's time); the caller carries on.
void append_agent_log(const std::string& path, std::string_view text, std::time_t now);

inline constexpr std::time_t write_failure_report_interval = 60;

} // namespace vardex::agent::alerts
