#pragma once

#include "blocked_queue.hpp"

#include <chrono>
#include <cstddef>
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

// What a request costs in a bounded command_queue: at most the bytes its command
// holds, known from the datagram's size before anything is decoded.
inline std::size_t queued_bytes(std::size_t datagram_size)
{
    return sizeof(command_queue::element_type) + datagram_size;
}

} // namespace vardex::libs
