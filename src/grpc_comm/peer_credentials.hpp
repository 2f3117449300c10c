#pragma once

#include <grpcpp/server_context.h>

#include <sys/socket.h>

#include <optional>

namespace data_comm {

// The kernel's record of who connected the call's socket (SO_PEERCRED), for connections that our
// listener accepted and handed to the server; nothing for any other transport.
std::optional<ucred> peer_credentials(const grpc::ServerContext& context);

// Publications can forge any event line: only root and the agent itself may make them.
bool may_publish(const ucred& peer);

} // namespace data_comm
