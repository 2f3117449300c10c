#pragma once

#include "text_position.hpp"

#include <map>
#include <string>
#include <vector>

namespace vardex::libs::config {

struct config_option {
    std::string name;
    std::vector<std::string> values; // file order, never empty
    text_position position;          // of the name
};

struct config_group {
    std::map<std::string, config_option> options;
    std::vector<config_group> subgroups; // file order
    std::string name = "global";
    std::string label;
    text_position position; // of the header's first word; 1:0 for the root
};

} // namespace vardex::libs::config
