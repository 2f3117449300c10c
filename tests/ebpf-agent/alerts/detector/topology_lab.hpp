#pragma once

#include "ebpf-agent/alerts/detector/outbound_connection.hpp"
#include "process_topology.hpp"
#include "test_endpoints.hpp"

#include <string>
#include <utility>
#include <vector>

// The descriptors and processes of one test. Descriptors stay open in the test
// process until the end, after the processes are gone.
struct topology_lab {
    loopback_listener listener;
    temp_dir dir;
    std::vector<unique_fd> held;
    process_topology topology;

    int keep(unique_fd fd)
    {
        held.push_back(std::move(fd));
        return held.back().get();
    }
    int tcp_client() { return keep(connect_tcp_loopback(listener.port())); }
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
        return {ipv4_address("127.0.0.1"), listener.port(), inode_of(socket), static_cast<std::uint32_t>(pid)};
    }
};
