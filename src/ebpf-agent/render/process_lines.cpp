/*
 * Renders process, credential, pipe and trace records as a shared head followed by the fields of
 * the record type. The create, exit, credential query and credential change renderers first ask
 * seen_recently and give an empty line for a repeat; pipe and trace records skip that test.
 * seen_recently uses the shared table without locking, so the caller must already hold the
 * render-state lock, as render_line does.
 */
#include "ebpf-agent/render/process_lines.hpp"

#include "ebpf-agent/render/common_fields.hpp"
#include "ebpf-agent/text/event_text.hpp"
#include "ebpf-agent/enrich/proc_links.hpp"
#include "ebpf-agent/render/correlation/recent_keys.hpp"
#include "ebpf-agent/render/correlation/render_state.hpp"

#include <cstdio>

namespace vardex::agent::render {

using enrich::read_proc_link;
using text::field_text;

namespace {

// The link is looked up by pid at render time, not taken from the record, so the process may be
// gone by then. A missing or empty target leaves the field out instead of writing a blank one.
void append_link(libs::line_builder& line, const char* label, std::uint32_t pid, const char* leaf)
{
    const auto target = read_proc_link(pid, leaf);
    if (target && !target->empty())
        line.field(label, *target);
}

// True when the same process record was rendered within the current window.
bool seen_recently(const ebpf_event& event)
{
    recent_process_table& table = shared_render_state().recent_process;
    const process_key key = process_key_of(event);
    if (table.contains(key))
        return true;
    // Reached only on a miss: a hit returns above without remembering the key again.
    table.remember(key);
    return false;
}

void append_process_head(libs::line_builder& line, const ebpf_event& event, std::time_t now)
{
    append_common_fields(line, event, now);
    append_process_extras(line, event);
}

} // namespace

void append_process_extras(libs::line_builder& line, const ebpf_event& event)
{
    const process_info& info = event.process_info;
    char umask_text[16];
    // Octal with a leading zero, padded to four characters: 18 gives 0022 and 0 gives 0000. A
    // 32-bit value needs at most 11 octal digits, so with the zero and the NUL it fits the 16
    // bytes.
    std::snprintf(umask_text, sizeof umask_text, "%#04o", info.umask);
    line.field("umask", umask_text);
    line.field("tracer_pid", info.tracer_pid);
    line.field("cgroup_ns", info.cgroup_ns);
    line.field("ipc_ns", info.ipc_ns);
    line.field("mnt_ns", info.mnt_ns);
    line.field("user_ns", info.user_ns);
    line.field("uts_ns", info.uts_ns);
    line.field("time_ns", info.time_ns);
    append_link(line, "cwd", event.pid, "cwd");
    append_link(line, "root", event.pid, "root");
}

libs::event_line render_process_create(const ebpf_event& event, std::time_t now)
{
    // Tested before anything is built, so a suppressed record costs no link reads.
    if (seen_recently(event))
        return {};
    libs::event_line line;
    libs::line_builder fields(line);
    append_process_head(fields, event, now);
    // The flag, not the text, decides: an empty bprm_file is still written when have_bprm is set.
    if (event.process_info.have_bprm != 0)
        fields.field("bprm_file", field_text(event.process_info.bprm_file));
    return line;
}

libs::event_line render_process_exit(const ebpf_event& event, std::time_t now)
{
    if (seen_recently(event))
        return {};
    libs::event_line line;
    libs::line_builder fields(line);
    append_process_head(fields, event, now);
    fields.field("exit_code", event.process_info.exit_code);
    return line;
}

libs::event_line render_cred_query(const ebpf_event& event, std::time_t now)
{
    if (seen_recently(event))
        return {};
    libs::event_line line;
    libs::line_builder fields(line);
    append_process_head(fields, event, now);
    return line;
}

libs::event_line render_cred_change(const ebpf_event& event, std::time_t now)
{
    if (seen_recently(event))
        return {};
    const process_info& info = event.process_info;
    libs::event_line line;
    libs::line_builder fields(line);
    append_process_head(fields, event, now);
    // Old and new ids both come from this one record, so no state from an earlier record is needed
    // to pair them.
    fields.field("new_uid", info.new_uid);
    fields.field("new_gid", info.new_gid);
    fields.field("old_uid", info.old_uid);
    fields.field("old_gid", info.old_gid);
    return line;
}

libs::event_line render_pipe(const ebpf_event& event, std::time_t now)
{
    libs::event_line line;
    libs::line_builder fields(line);
    append_process_head(fields, event, now);
    if (event.have_pipe != 0)
        fields.field("pipe_name", field_text(event.pipe_name));
    return line;
}

libs::event_line render_trace_attach(const ebpf_event& event, std::time_t now)
{
    libs::event_line line;
    libs::line_builder fields(line);
    append_process_head(fields, event, now);
    return line;
}

} // namespace vardex::agent::render
