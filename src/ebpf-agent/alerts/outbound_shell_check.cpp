#include "ebpf-agent/alerts/outbound_shell_check.hpp"

#include "ebpf-agent/alerts/agent_log.hpp"
#include "ebpf-agent/text/event_text.hpp"
#include "ebpf-agent/text/log_time.hpp"
#include "ebpf-agent/text/address_text.hpp"

#include <cstdio>

namespace vardex::agent::alerts {

using text::append_decimal;
using text::field_text;
using text::ipv4_text;
using text::log_line_prefix;

std::string outbound_shell_alert(const ebpf_event& event, std::time_t now)
{
    std::string text = log_line_prefix(event, now);
    text += "Seems to be an outbound connection with shell interaction(pid:";
    append_decimal(text, event.pid);
    text += ", comm:";
    text += field_text(event.comm);
    text += ", ip:";
    text += ipv4_text(event.net_info.dst_ip);
    text += ", port:";
    append_decimal(text, event.net_info.dst_port);
    text += "), it may be a reverse shell used to control this machine from the outside!\n";
    return text;
}

void check_outbound_shell(const ebpf_event& event, std::time_t now)
{
    std::fputs("CONNECTNET\n", stdout);
    std::fflush(stdout);
    if (outbound_shell_detected(event))
        append_agent_log(agent_log_path(), outbound_shell_alert(event, now), now);
}

} // namespace vardex::agent::alerts
