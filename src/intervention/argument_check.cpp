/*
 * Decides whether a command may run. The checks go in order, from the action's name through the
 * argument pattern to the whitelist, and the first that fails logs its reason, counts a refusal
 * under its own label and returns null. Escaped copies of name and argument serve the log
 * messages, while the comparisons use the raw values.
 */
#include "argument_check.hpp"

#include "libs/control_escape.hpp"
#include "intervention_metrics.hpp"

#include "libs/logger.hpp"

#include <algorithm>
#include <regex>

namespace vardex::intervention {

namespace {

// The first action with the name wins when there are several. The pointer leads into
// config.actions, so it holds only while that container stays unchanged.
const intervention_action* find_action(const intervention_config& config, const std::string& name)
{
    const auto found = std::find_if(config.actions.begin(), config.actions.end(),
                                    [&](const intervention_action& action) { return action.name == name; });
    return found == config.actions.end() ? nullptr : &*found;
}

} // namespace

const intervention_action* find_runnable_action(const intervention_config& config, const libs::intervention_cmd& command)
{
    const std::string name = libs::escape_for_log(command.name);
    const intervention_action* action = find_action(config, command.name);
    if (action == nullptr) {
        VARDEX_LOG(libs::ERROR, "No action found with name '" << name << "'");
        count_refusal("unknown_action");
        return nullptr;
    }

    const std::string argument = libs::escape_for_log(command.argument);
    bool matches = false;
    try {
        // regex_match demands that the whole argument fits: the pattern [0-9]+ accepts "12" but
        // not "12 34". The pattern is compiled anew for each command, so a malformed one shows up
        // here as an exception.
        matches = std::regex_match(command.argument, std::regex(action->regex, std::regex::ECMAScript));
    } catch (const std::exception& e) {
        VARDEX_LOG(libs::ERROR, "Can not validate argument '" << argument << "' against regex '" << action->regex
                                                              << "' for intervention '" << name << "': " << e.what());
        // An argument that could not be checked is refused, not let through.
        count_refusal("argument_unchecked");
        return nullptr;
    }
    if (!matches) {
        VARDEX_LOG(libs::ERROR, "Argument '" << argument << "' does not match regex '" << action->regex
                                             << "' for intervention '" << name << "'");
        count_refusal("argument_mismatch");
        return nullptr;
    }
    if (std::find(action->whitelist.begin(), action->whitelist.end(), command.argument) != action->whitelist.end()) {
        VARDEX_LOG(libs::INFO, "Not running intervention '" << name << "', cause argument '" << argument
                                                            << "' is whitelisted");
        count_refusal("whitelisted");
        return nullptr;
    }
    return action;
}

} // namespace vardex::intervention
