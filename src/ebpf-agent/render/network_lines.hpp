#pragma once

#include "ebpf-kernel/ebpf_types.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace vardex::agent::render {

// "TCP", "UDP", "ICMP", "SCTP" or "UNKNOWN".
std::string_view protocol_name(std::uint8_t protocol);

// Outbound connection of a local process; no status field.
std::string render_connect(const ebpf_event& event, std::time_t now);

// Inbound request to a local port; the record carries no process data.
std::string render_port_access(const ebpf_event& event, std::time_t now);

} // namespace vardex::agent::render
