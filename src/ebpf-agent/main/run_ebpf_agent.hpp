#pragma once

#include "grpc_comm/pubsub_client.hpp"

#include <cstdint>

namespace vardex::agent {

// Runs the process, file, program and network loaders, publishing through `client`,
// until SIGINT or SIGTERM reaches the calling thread; then stops them one by one and
// returns once all four threads have ended. Rethrows the newest failure a loader
// thread posted; throws errno_exception when the signal wait fails. On a throw the
// loader threads are left running.
void run_ebpf_agent(data_comm::PubSubClient& client, std::uint32_t ring_bytes);

} // namespace vardex::agent
