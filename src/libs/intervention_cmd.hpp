#pragma once

#include "blocked_queue.hpp"

#include <cstddef>
#include <string>
#include <utility>

namespace vardex::libs {

struct intervention_cmd {
    std::string name;     // action name
    std::string argument; // what the action acts on
};

// second == true marks the end of the stream; its command is never run.
using command_queue = blocked_queue<std::pair<intervention_cmd, bool>>;

// What a command costs in a bounded command_queue: the bytes it holds.
inline std::size_t queued_bytes(const intervention_cmd& command)
{
    return sizeof(command_queue::element_type) + command.name.size() + command.argument.size();
}

} // namespace vardex::libs
