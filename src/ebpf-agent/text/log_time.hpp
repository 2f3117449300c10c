#pragma once

#include "ebpf-kernel/ebpf_types.h"

#include <ctime>
#include <string>

namespace vardex::agent::text {

// Syslog-style head of an agent-log alert raised at `now`: "Mar  4 05:06:07 <nodename> vardex-ebpf: ".
// Month names are English whatever the locale.
std::string log_line_prefix(const ebpf_event& event, std::time_t now);

// Local "YYYY-MM-DD HH:MM:SS.mmm"; empty for a null pointer or an unconvertible time.
std::string format_file_time(const vardex_timespec* time);

} // namespace vardex::agent::text
