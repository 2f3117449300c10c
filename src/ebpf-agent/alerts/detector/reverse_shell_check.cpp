/*
 * Tries the patterns in numbered order and returns the first match. Later ones cost more /proc
 * reads, which an early match saves.
 */
#include "ebpf-agent/alerts/detector/reverse_shell_check.hpp"

#include "ebpf-agent/alerts/detector/proc_reader.hpp"
#include "ebpf-agent/alerts/detector/reverse_shell_cases.hpp"

#include <thread>

namespace vardex::agent::detector {

std::optional<int> first_reverse_shell_case(const outbound_connection& conn, std::chrono::microseconds pause)
{
    std::this_thread::sleep_for(pause);
    // Read once after the first pause; case 3 uses these same values after the second.
    const link_kind d0 = classify_link(read_descriptor_link(conn.pid, 0));
    const link_kind d1 = classify_link(read_descriptor_link(conn.pid, 1));
    if (socket_is_terminal(conn, d0, d1))
        return 0;
    if (pipe_loop_through_relatives(conn, d0, d1))
        return 1;

    // The descriptor list is read only after this second wait, so it can show changes d0 and d1
    // miss.
    std::this_thread::sleep_for(pause);
    const auto list = read_descriptor_list(conn.pid);
    if (shell_in_descendant(conn, list))
        return 2;
    // Shared by cases 3 and 4, so relatives and links are read once for both.
    relative_scan scan(conn.pid);
    if (pipeline_to_same_host(conn, d0, d1, scan))
        return 3;
    if (socket_handed_to_relative(conn, list, scan))
        return 4;
    if (holds_pty_master(list))
        return 5;
    if (scripted_shell_loop(conn))
        return 6;
    return std::nullopt;
}

} // namespace vardex::agent::detector
