#pragma once

#include <string>

namespace vardex::agent {

// Asks `systemctl is-active UNIT`: 1 when it prints the line "active", 0 otherwise
// (also when systemctl is missing), -1 when the command cannot be started.
int is_service_active(const std::string& unit);

} // namespace vardex::agent
