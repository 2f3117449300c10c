/*
 * Reads the configuration file into an intervention_config and rejects what it does not know. The
 * parser supplies a tree of groups; read_intervention_config finds the intervention group in it,
 * read_intervention_group takes the paths, and read_action builds one entry per subgroup. Problems
 * are thrown as exceptions, so a caller gets either a complete configuration or none.
 */
#include "config_reader.hpp"

#include "libs/config/parser.hpp"
#include "libs/config/values.hpp"
#include "libs/exceptions.hpp"
#include "libs/paths.hpp"

#include <fstream>
#include <regex>
#include <stdexcept>

namespace vardex::intervention {

using libs::config::config_group;
using libs::config::config_option;
using libs::config::to_string;

// These paths stay in force for options the file does not set.
intervention_config default_intervention_config()
{
    intervention_config config;
    config.log_path = libs::root_path("/var/log/vardex/intervention.log");
    config.input_path = libs::root_path("/run/vardex_intervention.sock");
    return config;
}

std::string default_config_path() { return libs::root_path("/etc/vardex/intervention.conf"); }

namespace {

// For options that take exactly one value: none at all is refused just like two.
const std::string& single_value(const config_option& option)
{
    if (option.values.size() != 1)
        throw std::out_of_range("Invalid number of arguments for configuration " + option.name +
                                " given: " + std::to_string(option.values.size()));
    return option.values.front();
}

// Compiles the pattern only to test it and discards the result. A bad pattern such as "("
// therefore stops the reading of the configuration instead of showing up when the action is used.
void check_regex(const std::string& pattern)
{
    try {
        std::regex compiled(pattern, std::regex::ECMAScript);
    } catch (const std::exception& e) {
        throw std::out_of_range("Invalid regex '" + pattern + "'given: " + e.what());
    }
}

// An unknown name is an error, so a misspelt option cannot pass unnoticed.
void apply_action_option(intervention_action& action, const config_option& option)
{
    if (option.name == "command") {
        action.command = single_value(option);
    } else if (option.name == "user") {
        action.user = single_value(option);
    } else if (option.name == "group") {
        action.group = single_value(option);
    } else if (option.name == "command_timeout") {
        try {
            // The duration gets the whole value list, not a single value, and the parser's own
            // error is wrapped to name the option.
            action.command_timeout = libs::config::parse_duration(option.values);
        } catch (const std::exception& e) {
            throw std::out_of_range("Invalid argument '" + option.values.front() + "' for configuration " +
                                    option.name + " given: " + e.what());
        }
    } else if (option.name == "regex") {
        action.regex = single_value(option);
        check_regex(action.regex);
    } else if (option.name == "whitelist") {
        // Takes any number of values, unlike the single-value options above.
        action.whitelist = option.values;
    } else {
        throw std::out_of_range("Invalid configuration option '" + option.name + "' in group action at " +
                                to_string(option.position));
    }
}

// The label of the group becomes the action's name, so it must not be empty.
intervention_action read_action(const config_group& group)
{
    if (group.name != "action")
        throw std::out_of_range("Invalid configuration group '" + group.name + "' at " + to_string(group.position));
    if (group.label.empty())
        throw std::out_of_range("Empty key for configuration group '" + group.name + "' at " +
                                to_string(group.position));

    intervention_action action;
    action.name = group.label;
    for (const auto& [name, option] : group.options)
        apply_action_option(action, option);
    // Checked after all options are applied, since their order does not matter. This catches both
    // a missing command and one given as an empty string.
    if (action.command.empty())
        throw std::out_of_range("No command given for action '" + action.name + "'");
    return action;
}

void read_intervention_group(intervention_config& config, const config_group& group)
{
    for (const auto& [name, option] : group.options) {
        if (name == "input_path")
            config.input_path = single_value(option);
        else if (name == "log_path")
            config.log_path = single_value(option);
        else
            throw std::out_of_range("Invalid configuration option '" + name + "' in group research at " +
                                    to_string(option.position));
    }
    // Every subgroup must be an action, and read_action throws for other names. The list keeps the
    // order of the subgroups.
    for (const config_group& subgroup : group.subgroups)
        config.actions.push_back(read_action(subgroup));
}

} // namespace

intervention_config read_intervention_config(const std::string& path)
{
    // Starts from the defaults, which the file then overrides one by one.
    intervention_config config = default_intervention_config();

    std::ifstream input(path);
    if (!input.is_open())
        throw libs::errno_exception("Can not open config file");
    libs::config::config_tokenizer tokens(input);
    const config_group root = libs::config::parse_config(tokens);

    bool found = false;
    for (const config_group& group : root.subgroups) {
        // Other top-level groups are skipped without checking their contents, so they may stand in
        // the same file.
        if (group.name != "intervention")
            continue;
        // A second intervention group is refused, not merged, so settings cannot silently override
        // each other.
        if (found)
            throw std::out_of_range("Duplicate top level configgroup research found at " + to_string(group.position));
        found = true;
        read_intervention_group(config, group);
    }
    if (!found)
        throw std::out_of_range("No toplevel intervention configuration group found");
    return config;
}

} // namespace vardex::intervention
