#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vardex::agent::alerts {

// Audit-style EXECVE record for copy and scripting programs (scp, python*), ending in a
// newline; nothing for any other program.
std::optional<std::string> audit_record(std::string_view argv);

} // namespace vardex::agent::alerts
