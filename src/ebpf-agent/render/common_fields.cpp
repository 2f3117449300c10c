#include "ebpf-agent/render/common_fields.hpp"

#include "ebpf-agent/text/event_text.hpp"
#include "ebpf-agent/text/now_stamp.hpp"
#include "ebpf-agent/enrich/proc_links.hpp"

namespace vardex::agent::render {

using enrich::resolve_exe;
using text::append_decimal;
using text::field_text;
using text::now_stamp;

std::string_view display_name(const ebpf_event& event)
{
    const std::string_view name = field_text(event.event_name);
    if (name == "setfileattr_start" || name == "setfileattr_end")
        return "setfileattr";
    if (name == "removexattr_start" || name == "removexattr_end")
        return "removexattr";
    if (name == "setfileattr_acl")
        return "setfileattr";
    return name;
}

void append_task_fields(std::string& line, const ebpf_event& event)
{
    line += " pid:";
    append_decimal(line, event.pid);
    line += " tgid:";
    append_decimal(line, event.tgid);
    line += " pgid:";
    append_decimal(line, event.pgid);
    line += " uid:";
    append_decimal(line, event.uid);
    line += " gid:";
    append_decimal(line, event.gid);
    line += " comm:";
    line += field_text(event.comm);
    line += " sid:";
    append_decimal(line, event.sid);
    line += " ppid:";
    append_decimal(line, event.ppid);
    line += " pcomm:";
    line += field_text(event.pcomm);
    line += " nodename:";
    line += field_text(event.nodename);
    line += " pns:";
    append_decimal(line, event.pns);
    line += " root_pns:";
    append_decimal(line, event.root_pns);
}

void append_common_fields(std::string& line, const ebpf_event& event, std::time_t now)
{
    append_common_fields(line, event, now, display_name(event));
}

void append_common_fields(std::string& line, const ebpf_event& event, std::time_t now,
                          std::string_view shown_name)
{
    line += "status:";
    line += field_text(event.status) == "failed" ? "failed" : "succeed";
    line += " timestamp:";
    line += now_stamp(now);
    line += " event_name:";
    line += shown_name;
    line += " exe:";
    const std::string exe = resolve_exe(event);
    // setfacl is reported under the program that ran it.
    if (exe.find("setfacl") != std::string::npos)
        line += field_text(event.pcomm);
    else
        line += exe;
    append_task_fields(line, event);
}

std::string common_fields(const ebpf_event& event, std::time_t now)
{
    std::string line;
    append_common_fields(line, event, now);
    return line;
}

} // namespace vardex::agent::render
