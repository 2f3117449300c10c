/*
 * Turns a connection record that the detector reports as a shell into two outputs: a sentence
 * appended to the agent log and a field line published on the CONNECTNET topic. Both are built
 * from the same record and the same `now`, so they agree on pid, command, address and port. The
 * detector is asked first, and a record it does not report produces neither.
 */
#include "ebpf-agent/alerts/outbound_shell_check.hpp"

#include "ebpf-agent/alerts/agent_log.hpp"
#include "ebpf-agent/text/event_text.hpp"
#include "ebpf-agent/text/log_time.hpp"
#include "ebpf-agent/text/address_text.hpp"
#include "ebpf-agent/text/now_stamp.hpp"


namespace vardex::agent::alerts {

using text::append_decimal;
using text::field_text;
using text::dst_ip_text;
using text::log_line_prefix;
using text::now_stamp;

std::string outbound_shell_alert(const ebpf_event& event, std::time_t now)
{
    std::string text = log_line_prefix(event, now);
    text += "Seems to be an outbound connection with shell interaction(pid:";
    append_decimal(text, event.pid);
    text += ", comm:";
    text += field_text(event.comm);
    text += ", ip:";
    text += dst_ip_text(event);
    text += ", port:";
    append_decimal(text, event.net_info.dst_port);
    text += "), it may be a reverse shell used to control this machine from the outside!\n";
    return text;
}

libs::event_line outbound_shell_line(const ebpf_event& event, std::time_t now)
{
    libs::event_line line;
    libs::line_builder fields(line);
    fields.field("timestamp", now_stamp(now));
    fields.field("event_name", "reverse_shell");
    std::string number;
    append_decimal(number, event.pid);
    fields.field("pid", number);
    fields.field("comm", field_text(event.comm));
    fields.field("dst_ip", dst_ip_text(event));
    // The buffer is shared with the pid and append_decimal adds to its end: uncleared, pid 12 and
    // port 443 would give 12443.
    number.clear();
    append_decimal(number, event.net_info.dst_port);
    fields.field("dst_port", number);
    // Comes after the last field so that it also covers comm, which a process can set itself.
    libs::escape_control_bytes(line);
    return line;
}

void check_outbound_shell(const ebpf_event& event, std::time_t now, const alert_publisher& publish)
{
    if (!outbound_shell_detected(event))
        return;
    append_agent_log(agent_log_path(), outbound_shell_alert(event, now), now);
    publish(CONNECTNET, outbound_shell_line(event, now));
}

} // namespace vardex::agent::alerts
