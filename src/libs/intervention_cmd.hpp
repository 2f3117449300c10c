#pragma once

#include "blocked_queue.hpp"

#include <chrono>
#include <string>
#include <utility>

namespace vardex::libs {

struct intervention_cmd {
    std::string name;     // action name
    std::string argument; // what the action acts on
    std::chrono::steady_clock::time_point received_at = std::chrono::steady_clock::now();
};

// second == true marks the end of the stream; its command is never run.
using command_queue = blocked_queue<std::pair<intervention_cmd, bool>>;

} // namespace vardex::libs
