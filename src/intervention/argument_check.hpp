#pragma once

#include "intervention_config.hpp"

#include "libs/intervention_cmd.hpp"

namespace vardex::intervention {

// The action a command may run: its name is configured, the whole argument
// matches the action's pattern and is not whitelisted. Otherwise the reason is
// logged and the result is null.
const intervention_action* find_runnable_action(const intervention_config& config, const libs::intervention_cmd& command);

} // namespace vardex::intervention
