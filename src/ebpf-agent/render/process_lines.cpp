#include "ebpf-agent/render/process_lines.hpp"

#include "ebpf-agent/render/common_fields.hpp"
#include "ebpf-agent/text/event_text.hpp"
#include "ebpf-agent/enrich/proc_links.hpp"
#include "ebpf-agent/render/correlation/recent_keys.hpp"
#include "ebpf-agent/render/correlation/render_state.hpp"

#include <cstdio>

namespace vardex::agent::render {

using enrich::read_proc_link;
using text::append_decimal;
using text::field_text;

namespace {

void append_namespace(std::string& line, const char* label, std::uint64_t inode)
{
    line += label;
    append_decimal(line, inode);
}

void append_link(std::string& line, const char* label, std::uint32_t pid, const char* leaf)
{
    const auto target = read_proc_link(pid, leaf);
    if (target && !target->empty()) {
        line += label;
        line += *target;
    }
}

// True when the same process record was rendered within the current window.
bool seen_recently(const ebpf_event& event)
{
    recent_process_table& table = shared_render_state().recent_process;
    const process_key key = process_key_of(event);
    if (table.contains(key))
        return true;
    table.remember(key);
    return false;
}

std::string process_head(const ebpf_event& event, std::time_t now)
{
    std::string line;
    append_common_fields(line, event, now);
    append_process_extras(line, event);
    return line;
}

} // namespace

void append_process_extras(std::string& line, const ebpf_event& event)
{
    const process_info& info = event.process_info;
    char umask_text[16];
    std::snprintf(umask_text, sizeof umask_text, "%#04o", info.umask);
    line += " umask:";
    line += umask_text;
    line += " tracer_pid:";
    append_decimal(line, info.tracer_pid);
    append_namespace(line, " cgroup_ns:", info.cgroup_ns);
    append_namespace(line, " ipc_ns:", info.ipc_ns);
    append_namespace(line, " mnt_ns:", info.mnt_ns);
    append_namespace(line, " user_ns:", info.user_ns);
    append_namespace(line, " uts_ns:", info.uts_ns);
    append_namespace(line, " time_ns:", info.time_ns);
    append_link(line, " cwd:", event.pid, "cwd");
    append_link(line, " root:", event.pid, "root");
}

std::string process_extras(const ebpf_event& event)
{
    std::string line;
    append_process_extras(line, event);
    return line;
}

std::string render_process_create(const ebpf_event& event, std::time_t now)
{
    if (seen_recently(event))
        return {};
    std::string line = process_head(event, now);
    if (event.process_info.have_bprm != 0) {
        line += " bprm_file:";
        line += field_text(event.process_info.bprm_file);
    }
    return line;
}

std::string render_process_exit(const ebpf_event& event, std::time_t now)
{
    if (seen_recently(event))
        return {};
    std::string line = process_head(event, now);
    line += " exit_code:";
    append_decimal(line, event.process_info.exit_code);
    return line;
}

std::string render_cred_query(const ebpf_event& event, std::time_t now)
{
    if (seen_recently(event))
        return {};
    return process_head(event, now);
}

std::string render_cred_change(const ebpf_event& event, std::time_t now)
{
    if (seen_recently(event))
        return {};
    const process_info& info = event.process_info;
    std::string line = process_head(event, now);
    line += " new_uid:";
    append_decimal(line, info.new_uid);
    line += " new_gid:";
    append_decimal(line, info.new_gid);
    line += " old_uid:";
    append_decimal(line, info.old_uid);
    line += " old_gid:";
    append_decimal(line, info.old_gid);
    return line;
}

std::string render_pipe(const ebpf_event& event, std::time_t now)
{
    std::string line = process_head(event, now);
    if (event.have_pipe != 0) {
        line += " pipe_name:";
        line += field_text(event.pipe_name);
    }
    return line;
}

std::string render_trace_attach(const ebpf_event& event, std::time_t now)
{
    return process_head(event, now);
}

} // namespace vardex::agent::render
