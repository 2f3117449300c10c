#pragma once

#include "ebpf-kernel/ebpf_types.h"

#include <ctime>
#include <string>

namespace vardex::agent::alerts {

// Asks the reverse-shell detector about the connection of a CONNECTNET record.
bool outbound_shell_detected(const ebpf_event& event);

// Agent-log alert for a connection the detector took for a reverse shell.
std::string outbound_shell_alert(const ebpf_event& event, std::time_t now);

// Runs for every CONNECTNET record (`now`: when the agent took it): announces it on
// standard output and writes the alert when the detector reports a shell.
void check_outbound_shell(const ebpf_event& event, std::time_t now);

} // namespace vardex::agent::alerts
