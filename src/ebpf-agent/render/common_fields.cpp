/*
 * Writes the fields that open an event line, in a fixed order: status, timestamp, event name and
 * exe, then the task fields. The shorter overload derives the shown name from the record; the
 * longer one lets the caller choose it.
 */
#include "ebpf-agent/render/common_fields.hpp"

#include "ebpf-agent/text/event_text.hpp"
#include "ebpf-agent/text/exe_text.hpp"
#include "ebpf-agent/text/now_stamp.hpp"

namespace vardex::agent::render {

using text::exe_text;
using text::field_text;
using text::now_stamp;

std::string_view display_name(const ebpf_event& event)
{
    const std::string_view name = field_text(event.event_name);
    if (name == "setfileattr_start" || name == "setfileattr_end")
        return "setfileattr";
    if (name == "removexattr_start" || name == "removexattr_end")
        return "removexattr";
    // An ACL change reads as an ordinary attribute set; a caller that knows it was a removal
    // passes its own name instead.
    if (name == "setfileattr_acl")
        return "setfileattr";
    return name;
}

void append_task_fields(libs::line_builder& line, const ebpf_event& event)
{
    line.field("pid", event.pid);
    line.field("tgid", event.tgid);
    line.field("pgid", event.pgid);
    line.field("uid", event.uid);
    line.field("gid", event.gid);
    line.field("comm", field_text(event.comm));
    line.field("sid", event.sid);
    line.field("ppid", event.ppid);
    line.field("pcomm", field_text(event.pcomm));
    line.field("nodename", field_text(event.nodename));
    line.field("pns", event.pns);
    line.field("root_pns", event.root_pns);
}

void append_common_fields(libs::line_builder& line, const ebpf_event& event, std::time_t now)
{
    append_common_fields(line, event, now, display_name(event));
}

void append_common_fields(libs::line_builder& line, const ebpf_event& event, std::time_t now,
                          std::string_view shown_name)
{
    // Only the exact text "failed" counts as failure; an empty or unknown status shows as
    // "succeed".
    line.field("status", field_text(event.status) == "failed" ? "failed" : "succeed");
    line.field("timestamp", now_stamp(now));
    line.field("event_name", shown_name);
    // Matched anywhere in the text: with exe "/usr/bin/setfacl" and pcomm "bash", the exe field
    // becomes "bash".
    const std::string_view exe = exe_text(event);
    // setfacl is reported under the program that ran it.
    if (exe.find("setfacl") != std::string_view::npos)
        line.field("exe", field_text(event.pcomm));
    else
        line.field("exe", exe);
    append_task_fields(line, event);
}

} // namespace vardex::agent::render
