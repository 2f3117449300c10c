#include "ebpf-agent/render/network_lines.hpp"

#include "ebpf-agent/render/common_fields.hpp"
#include "ebpf-agent/text/address_text.hpp"
#include "ebpf-agent/text/event_text.hpp"
#include "ebpf-agent/text/now_stamp.hpp"
#include "ebpf-agent/enrich/proc_links.hpp"


namespace vardex::agent::render {

using enrich::resolve_exe;
using text::append_decimal;
using text::field_text;
using text::ipv4_text;
using text::now_stamp;

std::string_view protocol_name(std::uint8_t protocol)
{
    switch (protocol) {
    case 6:
        return "TCP";
    case 17:
        return "UDP";
    case 1:
        return "ICMP";
    case 132:
        return "SCTP";
    default:
        return "UNKNOWN";
    }
}

std::string render_connect(const ebpf_event& event, std::time_t now)
{
    std::string line = "timestamp:";
    line += now_stamp(now);
    line += " event_name:";
    line += field_text(event.event_name);
    line += " exe:";
    line += resolve_exe(event);
    append_task_fields(line, event);
    line += " dst_ip:";
    line += ipv4_text(event.net_info.dst_ip);
    line += " dst_port:";
    append_decimal(line, event.net_info.dst_port);
    line += " protocol:";
    line += protocol_name(event.net_info.protocol);
    return line;
}

std::string render_port_access(const ebpf_event& event, std::time_t now)
{
    std::string line = "timestamp:";
    line += now_stamp(now);
    line += " event_name:";
    line += field_text(event.event_name);
    line += " accessed_port:";
    append_decimal(line, event.net_info.dst_port);
    line += " src_ip:";
    line += ipv4_text(event.net_info.src_ip);
    line += " protocol:";
    line += protocol_name(event.net_info.protocol);
    return line;
}

} // namespace vardex::agent::render
