#pragma once

#include <netinet/in.h>

namespace vardex::test {

sockaddr_in loopback_address(int port);
// A TCP port on 127.0.0.1 that nothing listens on at the time of the call.
int free_loopback_port();
// True once a TCP connection to 127.0.0.1:port succeeds, within 20 seconds.
bool wait_listening(int port);

} // namespace vardex::test
