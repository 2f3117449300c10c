#pragma once

#include "ebpf-kernel/ebpf_types.h"
#include "libs/event_line.hpp"

#include <cstdint>
#include <ctime>
#include <functional>

namespace vardex::agent::alerts {

// Where an alert meant for subscribers too goes: a line of `topic`. Called from the workers.
using alert_publisher = std::function<void(std::int32_t topic, libs::event_line line)>;

// Which record raises which agent-log alert: a connect is checked for a reverse shell and
// a write that failed for lack of space for a full file system, both on their workers (the
// record is copied only then); the exec of a copy or scripting program is logged at once.
// Runs for every record, whoever subscribed, as of `now`. A reverse shell is also published
// through `publish` (which must outlive the workers' queued checks).
void run_alert_checks(const ebpf_event& event, std::time_t now, const alert_publisher& publish);

} // namespace vardex::agent::alerts
