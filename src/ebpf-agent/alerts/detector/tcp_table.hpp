#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vardex::agent::detector {

struct tcp_table_row {
    std::uint32_t remote_address; // as the kernel holds it (network byte order)
    std::uint64_t inode;
};

// One line of /proc/net/tcp; nullopt for the header and malformed lines.
std::optional<tcp_table_row> parse_tcp_table_line(const char* line);

// Remote address of each of the given socket inodes that /proc/net/tcp lists,
// taken from the first line that names the inode.
std::unordered_map<std::uint64_t, std::uint32_t> tcp_remote_addresses(const std::vector<std::uint64_t>& inodes);

} // namespace vardex::agent::detector
