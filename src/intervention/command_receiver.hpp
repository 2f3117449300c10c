#pragma once

#include "libs/intervention_cmd.hpp"
#include "libs/worker_runner.hpp"

#include <cstddef>
#include <future>
#include <string>

namespace vardex::intervention {

// Most bytes of commands (libs::queued_bytes) waiting for the executor. 4 MiB
// take tens of thousands of ordinary requests (an address, a process id) - far
// more than any burst a detector sends at once - and still 250 requests of the
// largest size while an action blocks, yet a flood adds no more than that to the
// daemon's memory, and to its log only what those accepted requests write.
inline constexpr std::size_t command_queue_capacity = std::size_t{4} << 20;

// Thread body "[iw]": receives datagrams on a Unix datagram socket at
// `socket_path` and queues the decoded commands until keep_running is cleared.
// `socket_ready` is set once: true when the socket takes requests, false when it
// could not be set up. Always ends by queueing the stop marker, also after a
// failure (which goes to `errors`).
void receive_commands(libs::command_queue& queue, const std::string& socket_path, std::promise<bool>& socket_ready,
                      libs::thread_errors& errors);

} // namespace vardex::intervention
