/*
 * Holds the patterns that follow data from the connecting process through its relatives. Each one
 * hands relative_scan::follow_chain a starting inode and a lambda that compares it with a
 * relative's input and answers with the relative's output pipe, a match, a stop or a skip. Inode 0
 * means "not this kind of link", so the guards before each walk keep 0 from becoming the chain's
 * value. The last two patterns share the caller's scan and so its cached links; the first one
 * builds its own.
 */
#include "ebpf-agent/alerts/detector/proc_reader.hpp"
#include "ebpf-agent/alerts/detector/reverse_shell_cases.hpp"
#include "ebpf-agent/alerts/detector/tcp_table.hpp"

#include <algorithm>
#include <iostream>

namespace vardex::agent::detector {

namespace {

// Whether one of the TCP sockets that pid holds is connected to address.
bool talks_to(process_id pid, const ip_address& address)
{
    std::vector<std::uint64_t> sockets;
    for_each_descriptor(pid, [&sockets](int, std::string_view target) {
        // Inode 0 marks a target that is no socket. Other descriptors do not count towards the
        // limit below.
        if (std::uint64_t inode = classify_link(target).socket_inode)
            sockets.push_back(inode);
        return sockets.size() < max_descriptor_entries;
    });
    auto remotes = tcp_remote_addresses(sockets);
    return std::any_of(remotes.begin(), remotes.end(), [&address](const auto& remote) { return remote.second == address; });
}

// Whether pid's command line redirects output to the descriptor that holds the socket ("cmd >&3 ").
bool redirects_to_socket(process_id pid, std::uint64_t sock_inode)
{
    // Read at most once, and only if a descriptor holds the socket.
    std::optional<std::string> command_line;
    for (const auto& entry : read_descriptor_entries(pid)) {
        if (classify_link(entry.target).socket_inode != sock_inode)
            continue;
        // Descriptor 3 gives " >&3 "; the trailing blank keeps it from matching " >&31 ".
        const std::string pattern = " >&" + std::to_string(entry.fd) + " ";
        if (!command_line)
            command_line = read_command_line(pid);
        if (command_line->find(pattern) != std::string::npos) {
            std::cout << "cmdline: " << *command_line << "pattern: " << pattern << std::endl;
            return true;
        }
    }
    return false;
}

} // namespace

// Follows the output pipe until some relative writes into the pipe that is the process's input.
// With d1 on pipe 71 and d0 on pipe 82, a relative reading 71 and writing 82 closes the loop; one
// writing 90 instead makes the walk look for a reader of 90.
bool pipe_loop_through_relatives(const outbound_connection& conn, const link_kind& d0, const link_kind& d1)
{
    // A zero start would match relatives whose input is no pipe.
    if (d0.pipe_inode == 0 || d1.pipe_inode == 0)
        return false;
    relative_scan scan(conn.pid);
    return scan.follow_chain(d1.pipe_inode, [&](std::size_t index, std::uint64_t current) -> chain_step {
        // Descriptor 3 counts as an input as well as descriptor 0.
        if (scan.link(index, 0).pipe_inode != current && scan.link(index, 3).pipe_inode != current)
            return {};
        std::uint64_t output = scan.link(index, 1).pipe_inode;
        if (output == 0)
            return {};
        if (output == d0.pipe_inode)
            return {chain_step::fire};
        return {chain_step::follow, output};
    });
}

// Requires output into a pipe but input from something else. The walk passes from reader to reader
// until one whose output is not a pipe, and that one is checked for a connection to conn.dst_ip.
bool pipeline_to_same_host(const outbound_connection& conn, const link_kind& d0, const link_kind& d1,
                           relative_scan& scan)
{
    if (d1.pipe_inode == 0 || d0.pipe)
        return false;
    return scan.follow_chain(d1.pipe_inode, [&](std::size_t index, std::uint64_t current) -> chain_step {
        if (scan.link(index, 0).pipe_inode != current)
            return {};
        if (std::uint64_t output = scan.link(index, 1).pipe_inode)
            return {chain_step::follow, output};
        // The end of the pipeline decides alone.
        return {talks_to(scan.pid_at(index), conn.dst_ip) ? chain_step::fire : chain_step::stop};
    });
}

bool socket_handed_to_relative(const outbound_connection& conn, const std::vector<std::string>& list,
                               relative_scan& scan)
{
    // With an unknown socket (inode 0) every relative would seem to read it.
    if (conn.sock_inode == 0)
        return false;
    // A pipe on any listed descriptor rules this pattern out.
    if (std::any_of(list.begin(), list.end(), [](const std::string& target) { return classify_link(target).pipe; }))
        return false;
    // The chain value is the socket's inode at first and a pipe's inode after a follow, which is
    // why the input is compared as both kinds.
    return scan.follow_chain(conn.sock_inode, [&](std::size_t index, std::uint64_t current) -> chain_step {
        const link_kind& input = scan.link(index, 0);
        if (input.socket_inode != current && input.pipe_inode != current)
            return {};
        const link_kind& output = scan.link(index, 1);
        if (output.socket_inode == conn.sock_inode)
            return {chain_step::fire};
        if (output.pipe_inode != 0)
            return {chain_step::follow, output.pipe_inode};
        // Output that is neither the socket nor a pipe can still reach the socket through a
        // redirection on the command line. Without one the walk goes on to the next relative.
        return {redirects_to_socket(scan.pid_at(index), conn.sock_inode) ? chain_step::fire : chain_step::skip};
    });
}

} // namespace vardex::agent::detector
