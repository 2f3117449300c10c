#pragma once

#include "libs/event_line.hpp"

#include "ebpf-kernel/ebpf_types.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace vardex::agent::render {

// "TCP", "UDP", "ICMP", "SCTP" or "UNKNOWN".
std::string_view protocol_name(std::uint8_t protocol);

// Outbound connection of a local process; no status field.
libs::event_line render_connect(const ebpf_event& event, std::time_t now);

// Inbound request to a local port; the record carries no process data.
libs::event_line render_port_access(const ebpf_event& event, std::time_t now);

} // namespace vardex::agent::render
