#pragma once

#include <netinet/in.h>

#include <string>

namespace vardex::agent::test {

// A listening loopback TCP socket on a free port, closed when it goes.
class loopback_listener {
public:
    loopback_listener();
    ~loopback_listener();
    loopback_listener(const loopback_listener&) = delete;
    loopback_listener& operator=(const loopback_listener&) = delete;

    bool listening() const { return listening_; }
    int port() const { return ntohs(where_.sin_port); }
    // One connection, made and closed; true when it was made.
    bool connect_once() const;
    // Accepts and closes a connection that is waiting, if any.
    void accept_pending() const;

private:
    int fd_ = -1;
    sockaddr_in where_{};
    bool listening_ = false;
};

} // namespace vardex::agent::test
