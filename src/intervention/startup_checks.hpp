#pragma once

#include "intervention_config.hpp"

#include <optional>
#include <string>

namespace vardex::intervention {

// Proves that every action's group, user and command exist right now.
// Returns the message for the first action that fails, or nothing when all pass.
std::optional<std::string> find_unrunnable_action(const intervention_config& config);

} // namespace vardex::intervention
