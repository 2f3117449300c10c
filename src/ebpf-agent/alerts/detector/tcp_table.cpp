#include "ebpf-agent/alerts/detector/tcp_table.hpp"

#include "ebpf-agent/alerts/detector/proc_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

namespace vardex::agent::detector {

std::optional<tcp_table_row> parse_tcp_table_line(const char* line)
{
    char local[33];
    char remote[33];
    unsigned local_port = 0;
    unsigned remote_port = 0;
    unsigned long inode = 0;
    int fields = std::sscanf(line, "%*d: %32[0-9A-Fa-f]:%x %32[0-9A-Fa-f]:%x %*x %*x:%*x %*x:%*x %*x %*d %*d %lu",
                             local, &local_port, remote, &remote_port, &inode);
    if (fields != 5)
        return std::nullopt;
    std::uint32_t address = 0;
    const char* end = remote + std::strlen(remote);
    auto [stop, ec] = std::from_chars(remote, end, address, 16);
    if (ec != std::errc{} || stop != end)
        return std::nullopt;
    return tcp_table_row{address, inode};
}

std::unordered_map<std::uint64_t, std::uint32_t> tcp_remote_addresses(const std::vector<std::uint64_t>& inodes)
{
    std::unordered_map<std::uint64_t, std::uint32_t> found;
    if (inodes.empty())
        return found;
    std::string table = read_kernel_file("/proc/net/tcp");
    for (std::size_t start = 0; start < table.size() && found.size() < inodes.size();) {
        std::size_t end = table.find('\n', start);
        if (end == std::string::npos)
            end = table.size();
        else
            table[end] = '\0';
        auto row = parse_tcp_table_line(table.c_str() + start);
        start = end + 1;
        if (row && std::find(inodes.begin(), inodes.end(), row->inode) != inodes.end())
            found.try_emplace(row->inode, row->remote_address);
    }
    return found;
}

} // namespace vardex::agent::detector
