#include "ebpf-agent/render/file_lines.hpp"

#include "ebpf-agent/render/common_fields.hpp"
#include "ebpf-agent/render/exec_line.hpp"
#include "ebpf-agent/text/event_text.hpp"
#include "ebpf-agent/enrich/getfacl_text.hpp"
#include "libs/event_line.hpp"
#include "ebpf-agent/enrich/line_tail.hpp"
#include "ebpf-agent/text/log_time.hpp"
#include "ebpf-agent/enrich/read_as_process.hpp"
#include "ebpf-agent/render/correlation/render_state.hpp"
#include "ebpf-agent/enrich/xattr_text.hpp"

#include <functional>
#include <optional>
#include <utility>

namespace vardex::agent::render {

using enrich::file_reader_identity;
using enrich::getfacl_text;
using enrich::line_tail;
using enrich::read_as;
using enrich::read_xattr_text;
using text::append_decimal;
using text::field_text;
using text::format_file_time;

namespace {

enum class line_kind { none, paired, rename, attribute, plain };

// The read of an attribute's value, which may wait; the line's tail runs it.
using value_reader = std::function<std::string()>;

std::string time_triple(const ebpf_event& event)
{
    std::string text = "最近访问时间:";
    text += format_file_time(&event.atime);
    text += ",最近修改时间:";
    text += format_file_time(&event.mtime);
    text += ",创建时间:";
    text += format_file_time(&event.ctime);
    return text;
}

std::string owner_text(std::uint32_t user, std::uint32_t group)
{
    std::string text;
    append_decimal(text, user);
    text += ':';
    append_decimal(text, group);
    return text;
}

bool is_label_process(std::string_view comm)
{
    return comm == "pavex-daemon" || comm.find("wemb-label-mana") != std::string_view::npos;
}

// The read of the attribute value after a change, as the process that made it can read it:
// nothing when the change failed, or when no path is known for it.
template <typename Read>
value_reader value_after_change(const ebpf_event& event, const std::optional<std::string>& path, Read read)
{
    if (!path || field_text(event.status) == "failed")
        return [] { return std::string(); };
    return [who = file_reader_identity{event.uid, event.gid}, path = *path, read = std::move(read)] {
        return read_as(who, [&] { return read(path); });
    };
}

auto xattr_read(std::string_view name)
{
    return [name = std::string(name)](const std::string& path) { return read_xattr_text(path, name); };
}

// The path the changing process itself named on its attribute tool's command line.
std::optional<std::string> commanded_path(const ebpf_event& event, const render_state& state)
{
    return state.commanded_paths.path_of(event.tgid, attribute_commands::clock::now());
}

// Applies the record to the pairing state and says which line, if any, it produces; a paired
// line gets its start's values, an attribute line the read of its value. A start waits for the
// end of the same thread, change and file; an end without one is a plain line.
line_kind advance_pairing(const ebpf_event& event, render_state& state, pending_change& paired,
                          value_reader& attribute_read)
{
    const std::string_view name = field_text(event.finfo.name);
    const std::string_view event_name = field_text(event.event_name);
    const std::string_view file = field_text(event.finfo.filename);
    const auto changed = [&](std::string_view shown) {
        return changed_file{event.major, event.minor, event.finfo.inode, shown};
    };
    const auto take_start = [&](std::string_view kind) {
        auto start = state.changes.end(event.tid, kind, changed(file));
        if (start)
            paired = std::move(*start);
        return start.has_value();
    };

    if (event_name == EVENT_ATTRIBUTE_TOOL) {
        note_attribute_tool(event);
        return line_kind::none;
    }
    if (name == "time_start") {
        state.changes.begin(event.tid, "time", changed(file), {{}, time_triple(event)});
        return line_kind::none;
    }
    if (name == "time") {
        if (!take_start("time"))
            return line_kind::plain;
        paired.new_value = time_triple(event);
        return line_kind::paired;
    }
    // A rename's end names the file by its new name.
    if (name == "rename_start") {
        state.changes.begin(event.tid, "rename", changed(field_text(event.finfo.value)),
                            {std::string(field_text(event.finfo.value)), std::string(field_text(event.finfo.old_value))});
        return line_kind::none;
    }
    if (name == "rename")
        return take_start("rename") ? line_kind::rename : line_kind::plain;
    if (name == "chmod_start") {
        state.changes.begin(event.tid, "chmod", changed(file),
                            {std::string(field_text(event.finfo.value)), std::string(field_text(event.finfo.old_value))});
        return line_kind::none;
    }
    if (name == "chmod")
        return take_start("chmod") ? line_kind::paired : line_kind::plain;
    if (name == "chown_start") {
        state.changes.begin(event.tid, "chown", changed(file),
                            {owner_text(event.user, event.group), owner_text(event.old_user, event.old_group)});
        return line_kind::none;
    }
    if (name == "chown")
        return take_start("chown") ? line_kind::paired : line_kind::plain;
    if (event_name == "setfileattr_start" || event_name == "getfileattr" || event_name == "removexattr_start")
        return line_kind::none;
    if (event_name == "setfileattr_end") {
        attribute_read = value_after_change(event, commanded_path(event, state), xattr_read(name));
        return line_kind::attribute;
    }
    if (event_name == "setfileattr_acl") {
        attribute_read = value_after_change(event, commanded_path(event, state), getfacl_text);
        return line_kind::attribute;
    }
    if (event_name == "removexattr_end") {
        attribute_read = value_after_change(event, std::string(file), xattr_read(name));
        return line_kind::attribute;
    }
    return line_kind::plain;
}

void append_value(libs::line_builder& line, const char* label, std::string_view value)
{
    if (!value.empty())
        line.field(label, value);
}

} // namespace

libs::event_line render_attr_change(const ebpf_event& event, std::time_t now)
{
    render_state& state = shared_render_state();
    pending_change paired;
    value_reader attribute_read;
    const line_kind kind = advance_pairing(event, state, paired, attribute_read);
    if (kind == line_kind::none)
        return {};

    libs::event_line line;
    libs::line_builder fields(line);
    std::string_view shown_name = display_name(event);
    // The ACL change that follows a removing setfacl shows as a removal, once.
    if (field_text(event.event_name) == "setfileattr_acl" && std::exchange(state.acl_removal, false))
        shown_name = "removefileattr";
    append_common_fields(fields, event, now, shown_name);
    fields.field("filename", kind == line_kind::rename ? std::string_view(paired.old_value)
                                                       : field_text(event.finfo.filename));
    if (is_label_process(field_text(event.comm)) && !state.label_target.empty())
        fields.field("name", state.label_target);
    else
        fields.field("name", field_text(event.finfo.name));

    switch (kind) {
    case line_kind::paired:
    case line_kind::rename:
        append_value(fields, "new_value", paired.new_value);
        append_value(fields, "old_value", paired.old_value);
        break;
    case line_kind::attribute:
        // The value is read last, so that a ring thread can leave the read to a worker.
        libs::append_fields(line, line_tail([read = std::move(attribute_read)] {
            libs::event_line tail;
            libs::line_builder tail_fields(tail);
            append_value(tail_fields, "new_value", read());
            // Read after the line was escaped: attribute values may hold any byte.
            libs::escape_control_bytes(tail);
            return tail;
        }));
        break;
    case line_kind::plain:
        append_value(fields, "new_value", field_text(event.finfo.value));
        append_value(fields, "old_value", field_text(event.finfo.old_value));
        break;
    case line_kind::none:
        break;
    }
    return line;
}

} // namespace vardex::agent::render
