#include "grpc_comm/peer_credentials.hpp"

#include <unistd.h>

#include <charconv>
#include <string>

namespace data_comm {

std::optional<ucred> peer_credentials(const grpc::ServerContext& context)
{
    // Connections added from a descriptor are named "fd:N"; the call keeps its transport, and so
    // that descriptor, open while it runs.
    const std::string peer = context.peer();
    constexpr std::string_view prefix = "fd:";
    if (peer.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    int fd = -1;
    const char* end = peer.data() + peer.size();
    const auto parsed = std::from_chars(peer.data() + prefix.size(), end, fd);
    if (parsed.ec != std::errc() || parsed.ptr != end || fd < 0)
        return std::nullopt;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return std::nullopt;
    return credentials;
}

bool may_publish(const ucred& peer)
{
    return peer.uid == 0 || peer.pid == ::getpid();
}

} // namespace data_comm
