#pragma once

#include "ebpf-kernel/ebpf_types.h"

namespace vardex::agent {

// Which record raises which agent-log alert: a connect is checked for a reverse shell and
// a write that failed for lack of space for a full file system, both on their workers (the
// record is copied only then); the exec of a copy or scripting program is logged at once.
// Runs for every record, whoever subscribed; nothing here reaches subscribers.
void run_alert_checks(const ebpf_event& event);

} // namespace vardex::agent
