#pragma once

#include "ebpf-agent/alerts/detector/outbound_connection.hpp"
#include "process_topology.hpp"
#include "test_endpoints.hpp"

#include <arpa/inet.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The descriptors and processes of one test. Descriptors stay open in the test
// process until the end, after the processes are gone.
struct topology_lab {
    loopback_listener listener;
    std::optional<ipv6_loopback_listener> ipv6_listener;
    temp_dir dir;
    std::vector<unique_fd> held;
    process_topology topology;

    int keep(unique_fd fd)
    {
        held.push_back(std::move(fd));
        return held.back().get();
    }
    int tcp_client() { return keep(connect_tcp_loopback(listener.port())); }
    // From an IPv6 socket to ::1, and to the IPv4 listener as ::ffff:127.0.0.1.
    int tcp6_client() { return keep(connect_tcp_ipv6("::1", listener6().port())); }
    int v4_mapped_client() { return keep(connect_tcp_ipv6("::ffff:127.0.0.1", listener.port())); }
    ipv6_loopback_listener& listener6()
    {
        if (!ipv6_listener)
            ipv6_listener.emplace();
        return *ipv6_listener;
    }
    int udp_client(const char* address) { return keep(connect_udp(address, 9)); }
    int pty_master() { return keep(open_pty_master()); }
    std::pair<int, int> keep(pipe_ends ends)
    {
        int read = keep(std::move(ends.read));
        return {read, keep(std::move(ends.write))};
    }
    std::pair<int, int> pipe() { return keep(make_pipe()); }
    std::pair<int, int> fifo(const std::string& name) { return keep(make_fifo(dir.path() + "/" + name)); }

    pid_t spawn(const member& root) { return topology.spawn(root).front(); }

    // The connection record the probe would report for a TCP client socket.
    vardex::agent::detector::outbound_connection connection(int socket, pid_t pid) const
    {
        return {vardex::agent::detector::ipv4_mapped(ipv4_address("127.0.0.1")), listener.port(), inode_of(socket),
                static_cast<std::uint32_t>(pid)};
    }

    // The same for a client of the ::1 listener.
    vardex::agent::detector::outbound_connection connection6(int socket, pid_t pid)
    {
        vardex::agent::detector::ip_address loopback;
        ::inet_pton(AF_INET6, "::1", loopback.bytes.data());
        return {loopback, listener6().port(), inode_of(socket), static_cast<std::uint32_t>(pid)};
    }
};
