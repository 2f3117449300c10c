#pragma once

#include "ebpf-agent/alerts/detector/outbound_connection.hpp"

#include <chrono>
#include <optional>

namespace vardex::agent::detector {

// The number of the first reverse-shell pattern that matches the connecting
// process, or nullopt. Sleeps for pause before the first and before the
// third pattern.
std::optional<int> first_reverse_shell_case(const outbound_connection& conn, std::chrono::microseconds pause);

} // namespace vardex::agent::detector
