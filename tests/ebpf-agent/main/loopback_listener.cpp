/*
 * Opens a loopback TCP socket on a port the kernel picks and makes or drains connections to it
 * within one process. The constructor's result, kept in listening_, tells whether where_ holds an
 * address that connect_once can reach.
 */
#include "loopback_listener.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vardex::agent::test {

loopback_listener::loopback_listener()
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    where_.sin_family = AF_INET;
    where_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof where_;
    // The port is still zero at bind, so getsockname must come last to write the chosen one into
    // where_.
    listening_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&where_), sizeof where_) == 0 && listen(fd_, 16) == 0 &&
                 getsockname(fd_, reinterpret_cast<sockaddr*>(&where_), &length) == 0;
}

loopback_listener::~loopback_listener()
{
    if (fd_ >= 0)
        close(fd_);
}

bool loopback_listener::connect_once() const
{
    // The kernel completes the handshake from the backlog, so this succeeds before accept_pending
    // runs.
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool made = client >= 0 && connect(client, reinterpret_cast<const sockaddr*>(&where_), sizeof where_) == 0;
    if (client >= 0)
        close(client);
    return made;
}

void loopback_listener::accept_pending() const
{
    const int accepted = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (accepted >= 0)
        close(accepted);
}

} // namespace vardex::agent::test
