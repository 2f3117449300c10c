/*
 * Holds the patterns that can be judged from the connecting process itself or from the leaf below
 * it. They work on link targets and the command line, and the callers pass in descriptors already
 * read, so only the leaf child's list and the command line are fetched here.
 */
#include "ebpf-agent/alerts/detector/process_sets.hpp"
#include "ebpf-agent/alerts/detector/proc_reader.hpp"
#include "ebpf-agent/alerts/detector/reverse_shell_cases.hpp"

#include <algorithm>
#include <cctype>

namespace vardex::agent::detector {

bool socket_is_terminal(const outbound_connection& conn, const link_kind& d0, const link_kind& d1)
{
    // An unknown socket (inode 0) would otherwise match every descriptor that is no socket.
    return conn.sock_inode != 0 && d0.socket_inode == conn.sock_inode && d1.socket_inode == conn.sock_inode;
}

bool shell_in_descendant(const outbound_connection& conn, const std::vector<std::string>& list)
{
    // Positions in the list stand in for descriptor numbers; unreadable or closed descriptors
    // leave no gap.
    if (list.size() < 4 || classify_link(list[0]).pipe || classify_link(list[1]).pipe)
        return false;
    std::vector<const std::string*> pipes;
    for (auto entry = list.begin() + 3; entry != list.end(); ++entry)
        if (classify_link(*entry).pipe)
            pipes.push_back(&*entry);
    // Entries are counted, not distinct pipes.
    if (pipes.size() < 2)
        return false;
    auto child = leaf_child(conn.pid);
    if (!child)
        return false;
    auto child_list = read_descriptor_list(*child);
    if (child_list.size() < 2)
        return false;
    // Compares whole link texts, so "pipe:[71]" matches only the same inode.
    auto held = [&pipes](const std::string& target) {
        return std::any_of(pipes.begin(), pipes.end(), [&target](const std::string* pipe) { return *pipe == target; });
    };
    return held(child_list[0]) && held(child_list[1]);
}

bool holds_pty_master(const std::vector<std::string>& list)
{
    return std::any_of(list.begin(), list.end(),
                       [](const std::string& target) { return target.find("/dev/ptmx") != std::string::npos; });
}

bool scripted_shell_loop(const outbound_connection& conn)
{
    std::string line = read_command_line(conn.pid);
    // Lowercasing lets "Popen" match; "subprocess" matches through "process". The unsigned char
    // parameter keeps bytes above 127 valid for tolower.
    std::transform(line.begin(), line.end(), line.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto has = [&line](const char* word) { return line.find(word) != std::string::npos; };
    return has("while") && (has("popen") || has("process") || has("capture"));
}

} // namespace vardex::agent::detector
