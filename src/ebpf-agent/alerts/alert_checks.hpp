#pragma once

#include "ebpf-kernel/ebpf_types.h"
#include "libs/event_line.hpp"

#include <cstdint>
#include <ctime>
#include <functional>

namespace vardex::agent::alerts {

// Where an alert meant for subscribers too goes: a line of `topic`. Called from the workers.
using alert_publisher = std::function<void(std::int32_t topic, libs::event_line line)>;

// Which record raises which agent-log alert: a connect (announced on standard output) or a
// network socket moved onto a task's 0, 1 or 2 is checked for a reverse shell when the kernel
// marked it as possibly one, and a write that failed for lack of space for a full file
// system, both on their workers (the record is copied only then); the exec of a copy or
// scripting program is logged at once. Runs for every record, whoever subscribed, as of
// `now`. A reverse shell is also published through `publish` (which must outlive the
// workers' queued checks).
void run_alert_checks(const ebpf_event& event, std::time_t now, const alert_publisher& publish);

// A record of a network socket that became a task's 0, 1 or 2: for the check alone, never a line.
bool is_stdio_socket(const ebpf_event& event);

} // namespace vardex::agent::alerts
