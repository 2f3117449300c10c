#pragma once

#include "ebpf-agent/alerts/detector/descriptor_link.hpp"
#include "ebpf-agent/alerts/detector/outbound_connection.hpp"
#include "ebpf-agent/alerts/detector/relative_scan.hpp"

#include <string>
#include <vector>

namespace vardex::agent::detector {

// The patterns of a reverse shell, numbered in the order they are tried.
// d0 and d1 are descriptors 0 and 1 of the connecting process, list its
// descriptor list.

// 0: the connection's socket is the process's standard input and output.
bool socket_is_terminal(const outbound_connection& conn, const link_kind& d0, const link_kind& d1);

// 1: output and input pipes of the process close a loop through its relatives.
bool pipe_loop_through_relatives(const outbound_connection& conn, const link_kind& d0, const link_kind& d1);

// 2: a descendant's first two descriptors are pipes the process holds.
bool shell_in_descendant(const outbound_connection& conn, const std::vector<std::string>& list);

// 3: the output pipes through relatives into a process talking to the same host.
bool pipeline_to_same_host(const outbound_connection& conn, const link_kind& d0, const link_kind& d1,
                           relative_scan& scan);

// 4: a relative reads the socket, directly or through pipes, and writes back to it.
bool socket_handed_to_relative(const outbound_connection& conn, const std::vector<std::string>& list,
                               relative_scan& scan);

// 5: the process holds a pseudo-terminal master.
bool holds_pty_master(const std::vector<std::string>& list);

// 6: the command line is a scripted loop that starts processes.
bool scripted_shell_loop(const outbound_connection& conn);

} // namespace vardex::agent::detector
