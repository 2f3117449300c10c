#pragma once

#include "intervention_config.hpp"

#include <optional>
#include <string>

namespace vardex::intervention {

// The line the daemon refuses to start with when the configuration cannot be
// run: no action, or an action whose group or user does not exist or whose
// command is not a root-owned file that only root can change. Nothing when all
// pass. "-C" asks the same, so that a file it accepts is one the daemon runs.
std::optional<std::string> find_start_refusal(const intervention_config& config);

// The line the daemon refuses to start with when it could not open its log for
// appending; asked without creating the file.
std::optional<std::string> find_log_refusal(const std::string& log_path);

} // namespace vardex::intervention
