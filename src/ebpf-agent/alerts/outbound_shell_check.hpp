#pragma once

#include "ebpf-agent/alerts/alert_checks.hpp"
#include "ebpf-kernel/ebpf_types.h"
#include "libs/event_line.hpp"

#include <ctime>
#include <string>

namespace vardex::agent::alerts {

// Asks the reverse-shell detector about the connection of a CONNECTNET record.
bool outbound_shell_detected(const ebpf_event& event);

// Agent-log alert for a connection the detector took for a reverse shell.
std::string outbound_shell_alert(const ebpf_event& event, std::time_t now);

// The same alert for the connection's subscribers: "timestamp:... event_name:reverse_shell
// pid:... comm:... dst_ip:... dst_port:...", every value taken from the record.
libs::event_line outbound_shell_line(const ebpf_event& event, std::time_t now);

// Runs for a CONNECTNET record that may be a reverse shell (`now`: when the agent took it):
// when the detector reports a shell, writes the alert and publishes its line on the
// CONNECTNET topic.
void check_outbound_shell(const ebpf_event& event, std::time_t now, const alert_publisher& publish);

} // namespace vardex::agent::alerts
