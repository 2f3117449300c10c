#pragma once

#include "ebpf-kernel/ebpf_types.h"

#include <ctime>

namespace vardex::agent::alerts {

// Which record raises which agent-log alert: a connect is checked for a reverse shell and
// a write that failed for lack of space for a full file system, both on their workers (the
// record is copied only then); the exec of a copy or scripting program is logged at once.
// Runs for every record, whoever subscribed, as of `now`; nothing here reaches subscribers.
void run_alert_checks(const ebpf_event& event, std::time_t now);

} // namespace vardex::agent::alerts
