#pragma once

#include "ebpf-agent/alerts/detector/ip_address.hpp"

#include <cstdint>

namespace vardex::agent::detector {

// An outgoing TCP connection, IPv4 or IPv6, as the connect probe saw it, and the question the
// agent asks about it.
struct outbound_connection {
    ip_address dst_ip;        // IPv4 peers v4-mapped
    std::uint16_t dst_port;   // host byte order
    std::uint64_t sock_inode; // inode of the connecting socket; 0 when unknown
    std::uint32_t pid;

    // Looks at the live process tree under /proc for a shell whose input and
    // output are wired to a network connection. Prints a notice naming the
    // pattern on standard output when it finds one. Pauses the calling thread
    // twice for 1 ms so that a freshly connected shell has settled its
    // descriptors.
    bool is_reverse_shell() const;
};

} // namespace vardex::agent::detector
