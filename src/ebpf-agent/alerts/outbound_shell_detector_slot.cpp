/*
 * Builds the detector's connection object from the record and returns its verdict.
 */
#include "ebpf-agent/alerts/outbound_shell_check.hpp"

#include "ebpf-agent/alerts/detector/outbound_connection.hpp"

namespace vardex::agent::alerts {

using detector::outbound_connection;

bool outbound_shell_detected(const ebpf_event& e)
{
    // An IPv4 destination goes in mapped form, so one address type serves both families.
    const detector::ip_address dst =
        e.net_info.ipv6 ? detector::ipv6_address(e.net6.dst) : detector::ipv4_mapped(e.net_info.dst_ip);
    const outbound_connection connection{dst, e.net_info.dst_port, e.finfo.inode, e.pid};
    return connection.is_reverse_shell();
}

} // namespace vardex::agent::alerts
