#pragma once

#include <cstddef>
#include <string_view>

namespace vardex::intervention {

// Why the receiver turned a datagram away. Every refusal passes through
// refuse_request, which writes the reason's one log line.
enum class request_refusal {
    undecodable, // empty, or no '#' before the text ends; `detail` says which
    oversized,   // longer than the receive buffer can hold whole
    queue_full,  // the executor is too far behind
};

void refuse_request(request_refusal reason, std::size_t datagram_size, std::string_view detail = {});

} // namespace vardex::intervention
