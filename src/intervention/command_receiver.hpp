#pragma once

#include "libs/intervention_cmd.hpp"
#include "libs/worker_runner.hpp"

#include <string>

namespace vardex::intervention {

// Thread body "[iw]": receives datagrams on a Unix datagram socket at
// `socket_path` and queues the decoded commands until keep_running is cleared.
// Always ends by queueing the stop marker, also after a failure (which goes to `errors`).
void receive_commands(libs::command_queue& queue, const std::string& socket_path, libs::thread_errors& errors);

} // namespace vardex::intervention
