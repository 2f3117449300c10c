/*
 * Prints the configuration as aligned text, the general paths first and then one line per action
 * in list order.
 */
#include "config_dump.hpp"

namespace vardex::intervention {

void dump_config(std::ostream& out, const intervention_config& config)
{
    out << "START config dump\n";
    out << "    input_path:           " << config.input_path << '\n';
    out << "    log_path:             " << config.log_path << '\n';
    for (const intervention_action& action : config.actions) {
        out << "    action:   name: " << action.name << "; cmd: " << action.command << "; user: " << action.user
            << "; group: " << action.group << "; command_timeout: " << action.command_timeout
            << "; regex: " << action.regex << "; whitelist: ";
        // Each entry brings its own separator, so a whitelist of a and b ends the line with "a, b,
        // ;" and an empty one with just ";".
        for (const std::string& entry : action.whitelist)
            out << entry << ", ";
        out << ";\n";
    }
    out << "END config dump\n";
}

} // namespace vardex::intervention
