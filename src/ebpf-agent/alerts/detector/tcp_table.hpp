#pragma once

#include "ebpf-agent/alerts/detector/ip_address.hpp"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vardex::agent::detector {

struct tcp_table_row {
    ip_address remote_address;
    std::uint64_t inode;
};

// One line of /proc/net/tcp (8 hexadecimal digits an address) or /proc/net/tcp6 (32);
// nullopt for the header and malformed lines.
std::optional<tcp_table_row> parse_tcp_table_line(const char* line);

// Remote address of each of the given socket inodes that /proc/net/tcp or, for the
// inodes it does not list, /proc/net/tcp6 lists, taken from the first line that
// names the inode.
std::unordered_map<std::uint64_t, ip_address> tcp_remote_addresses(const std::vector<std::uint64_t>& inodes);

} // namespace vardex::agent::detector
