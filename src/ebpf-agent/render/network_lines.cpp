/*
 * Turns network records into lines, with one field set for outbound connections and another for
 * inbound port requests. Both renderers stamp the line, copy the event name and pass the protocol
 * number through protocol_name. They use no recent-record table, so a repeated record gives a line
 * again.
 */
#include "ebpf-agent/render/network_lines.hpp"

#include "ebpf-agent/render/common_fields.hpp"
#include "ebpf-agent/text/address_text.hpp"
#include "ebpf-agent/text/event_text.hpp"
#include "ebpf-agent/text/exe_text.hpp"
#include "ebpf-agent/text/now_stamp.hpp"


namespace vardex::agent::render {

using text::exe_text;
using text::field_text;
using text::dst_ip_text;
using text::now_stamp;
using text::src_ip_text;

// The cases are IP protocol numbers; one without a case, such as 58, gives UNKNOWN, so the field
// is never empty.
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

libs::event_line render_connect(const ebpf_event& event, std::time_t now)
{
    libs::event_line line;
    libs::line_builder fields(line);
    fields.field("timestamp", now_stamp(now));
    fields.field("event_name", field_text(event.event_name));
    fields.field("exe", exe_text(event));
    append_task_fields(fields, event);
    fields.field("dst_ip", dst_ip_text(event));
    fields.field("dst_port", event.net_info.dst_port);
    fields.field("protocol", protocol_name(event.net_info.protocol));
    return line;
}

libs::event_line render_port_access(const ebpf_event& event, std::time_t now)
{
    libs::event_line line;
    libs::line_builder fields(line);
    fields.field("timestamp", now_stamp(now));
    fields.field("event_name", field_text(event.event_name));
    // The dst_port that render_connect reports as the remote port is the local one here, and the
    // peer is the source address.
    fields.field("accessed_port", event.net_info.dst_port);
    fields.field("src_ip", src_ip_text(event));
    fields.field("protocol", protocol_name(event.net_info.protocol));
    return line;
}

} // namespace vardex::agent::render
