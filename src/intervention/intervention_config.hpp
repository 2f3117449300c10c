#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vardex::intervention {

struct intervention_action {
    std::string name;
    std::string command;            // program path, run with the argument as its only parameter
    std::string user;               // empty: keep the daemon's user
    std::string group;              // empty: keep the daemon's group
    std::string regex;              // must match the whole argument; empty matches only ""
    std::vector<std::string> whitelist;
    std::uint32_t command_timeout = 30; // seconds
};

struct intervention_config {
    std::string log_path;
    std::string input_path;
    std::vector<intervention_action> actions; // file order
};

// Defaults, with the fixed paths placed under VARDEX_ROOT when it is set.
intervention_config default_intervention_config();

std::string default_config_path();

} // namespace vardex::intervention
