/*
 * Maps socket inodes to the remote addresses of their TCP connections by scanning the kernel's
 * tables. tcp_remote_addresses reads the IPv4 table and, if inodes are left over, the IPv6 one;
 * collect_remotes cuts each into rows for parse_tcp_table_line. Addresses end up in the 16-byte
 * form of ip_address, so peers from both tables compare directly.
 */
#include "ebpf-agent/alerts/detector/tcp_table.hpp"

#include "ebpf-agent/alerts/detector/proc_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

namespace vardex::agent::detector {

namespace {

// The kernel prints an address as its 32-bit words, each in host byte order, as
// eight hexadecimal digits.
std::optional<ip_address> parse_address(const char* hex, std::size_t length)
{
    if (length != 8 && length != 32)
        return std::nullopt;
    std::uint32_t words[4];
    for (std::size_t i = 0; i < length / 8; ++i) {
        const char* begin = hex + i * 8;
        auto [stop, ec] = std::from_chars(begin, begin + 8, words[i], 16);
        if (ec != std::errc{} || stop != begin + 8)
            return std::nullopt;
    }
    if (length == 8)
        return ipv4_mapped(words[0]);
    ip_address address;
    std::memcpy(address.bytes.data(), words, sizeof words);
    return address;
}

// Adds the rows of one table whose inode is wanted and not yet found.
void collect_remotes(const char* path, const std::vector<std::uint64_t>& inodes,
                     std::unordered_map<std::uint64_t, ip_address>& found)
{
    std::string table = read_kernel_file(path);
    // Ends early once every inode is found. A duplicate in inodes keeps the sizes apart, which
    // only means reading to the end.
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
}

} // namespace

std::optional<tcp_table_row> parse_tcp_table_line(const char* line)
{
    // Room for 32 digits and the NUL, matching the width in the format below.
    char local[33];
    char remote[33];
    unsigned local_port = 0;
    unsigned remote_port = 0;
    unsigned long inode = 0;
    int fields = std::sscanf(line, "%*d: %32[0-9A-Fa-f]:%x %32[0-9A-Fa-f]:%x %*x %*x:%*x %*x:%*x %*x %*d %*d %lu",
                             local, &local_port, remote, &remote_port, &inode);
    // Starred fields are not counted, so a full row gives 5. The header fails at the leading
    // number.
    if (fields != 5)
        return std::nullopt;
    auto address = parse_address(remote, std::strlen(remote));
    if (!address)
        return std::nullopt;
    return tcp_table_row{*address, inode};
}

std::unordered_map<std::uint64_t, ip_address> tcp_remote_addresses(const std::vector<std::uint64_t>& inodes)
{
    std::unordered_map<std::uint64_t, ip_address> found;
    if (inodes.empty())
        return found;
    collect_remotes("/proc/net/tcp", inodes, found);
    if (found.size() < inodes.size())
        collect_remotes("/proc/net/tcp6", inodes, found);
    return found;
}

} // namespace vardex::agent::detector
