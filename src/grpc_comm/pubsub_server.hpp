#pragma once

#include "grpc_comm/pubsub_service.hpp"

#include <string>

namespace data_comm {

// The socket file of the agent's service, under $VARDEX_ROOT when that is set.
std::string server_socket_path();
// The gRPC address of that socket ("unix://" + path).
std::string server_address();

// The agent's one service instance.
PubSubServiceImpl& pubsub_service();

// Body of the agent's server thread: serves pubsub_service() on server_address() until stopped.
void run_pubsub_server();
// Ends every subscription and shuts the server down; returns when the running calls have ended.
void stop_pubsub_server();

} // namespace data_comm
