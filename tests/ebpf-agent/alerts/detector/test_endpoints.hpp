#pragma once

#include "unique_fd.hpp"

#include <cstdint>
#include <string>

// Real descriptors for building process topologies: loopback TCP and UDP
// sockets, pipes, FIFOs and a pseudo-terminal master. All are close-on-exec in
// the test process; members get them through process_topology.

class loopback_listener {
public:
    loopback_listener(); // 127.0.0.1, port chosen by the kernel
    std::uint16_t port() const { return port_; }

private:
    unique_fd fd_;
    std::uint16_t port_ = 0;
};

// A TCP listener on ::1, port chosen by the kernel.
class ipv6_loopback_listener {
public:
    ipv6_loopback_listener();
    std::uint16_t port() const { return port_; }

private:
    unique_fd fd_;
    std::uint16_t port_ = 0;
};

// Whether this host can listen on ::1 (IPv6 may be disabled).
bool host_has_ipv6_loopback();

unique_fd connect_tcp_loopback(std::uint16_t port);
// A TCP connection from an IPv6 socket: to ::1, or to an IPv4 listener as ::ffff:127.0.0.1.
unique_fd connect_tcp_ipv6(const char* address, std::uint16_t port);
unique_fd connect_udp(const char* address, std::uint16_t port);

struct pipe_ends {
    unique_fd read;
    unique_fd write;
};
pipe_ends make_pipe();
pipe_ends make_fifo(const std::string& path); // both ends of a new FIFO at path

unique_fd open_pty_master();

std::uint64_t inode_of(int fd);
std::uint32_t ipv4_address(const char* dotted); // network byte order

// A private directory removed with everything in it.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
