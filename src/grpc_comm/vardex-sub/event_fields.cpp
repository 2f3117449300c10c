/*
 * Splits a line of "label:value" pairs by trying fixed label orders in turn, because values may
 * hold spaces and colons and no separator alone marks their end. split_with cuts the line at the
 * labels a layout expects, and event_fits then checks the event name that was found. The first
 * layout to pass both wins, so the order of the table decides. The values returned are views into
 * the caller's line and must not outlive it.
 */
#include "grpc_comm/vardex-sub/event_fields.hpp"

#include <initializer_list>
#include <string>

namespace data_comm {
namespace {

// An optional label may be missing from a line. A required one must be there, and the search for
// the next label never looks past it.
struct label {
    std::string_view name;
    bool optional = false;
};

struct line_layout {
    std::vector<label> labels;
    // The event names (by prefix) that use this layout; empty for any.
    std::vector<std::string_view> events;

    void push_back(label l) { labels.push_back(l); }
};

void append(line_layout& layout, std::initializer_list<std::string_view> names, bool optional = false)
{
    for (std::string_view name : names)
        layout.push_back({name, optional});
}

void append_process_head(line_layout& layout)
{
    append(layout, {"pid", "tgid", "pgid", "uid", "gid", "comm", "sid", "ppid", "pcomm", "nodename", "pns", "root_pns"});
}

// The start shared by command, attribute, file and process lines. Connection and port access lines
// have no status and build their own.
line_layout common_head()
{
    line_layout layout;
    append(layout, {"status", "timestamp", "event_name", "exe"});
    append_process_head(layout);
    return layout;
}

// The layouts in the order they are tried: the more labels a layout demands, the earlier.
// Command and attribute lines are told from plain file lines by their event name.
std::vector<line_layout> make_layouts()
{
    line_layout command = common_head();
    append(command, {"filename", "argv", "envp"});
    command.events = {"execve_cmd"};

    line_layout attribute = common_head();
    attribute.events = {"setfileattr", "removexattr", "removefileattr"};
    append(attribute, {"filename", "name"});
    append(attribute, {"new_value", "old_value"}, true);

    // With no event names set, this layout takes any line with these labels. A command line would
    // fit as well, with argv and envp swallowed into the filename, which is why command has to be
    // tried before it.
    line_layout file = common_head();
    append(file, {"filename"});

    line_layout process = common_head();
    append(process, {"umask", "tracer_pid", "cgroup_ns", "ipc_ns", "mnt_ns", "user_ns", "uts_ns", "time_ns"});
    append(process, {"cwd", "root", "bprm_file", "exit_code", "new_uid", "new_gid", "old_uid", "old_gid",
                     "pipe_name"},
           true);

    line_layout connection;
    append(connection, {"timestamp", "event_name", "exe"});
    append_process_head(connection);
    append(connection, {"dst_ip", "dst_port", "protocol"});

    line_layout port_access;
    append(port_access, {"timestamp", "event_name", "accessed_port", "src_ip", "protocol"});

    return {command, attribute, file, process, connection, port_access};
}

const std::vector<line_layout>& layouts()
{
    // Built on the first call; the language makes that initialization happen once even when
    // threads race to it.
    static const std::vector<line_layout> all = make_layouts();
    return all;
}

// Where " name:" starts in `line` at or after `from`; npos when absent.
std::size_t find_label(std::string_view line, std::size_t from, std::string_view name)
{
    // The leading space keeps a label from matching the end of a longer one: " gid:" is not found
    // in " pgid:".
    std::string needle;
    needle.reserve(name.size() + 2);
    needle.append(" ").append(name).append(":");
    return line.find(needle, from);
}

// A layout that names events refuses a line whose event name starts with none of them, even if all
// its labels were found.
bool event_fits(const std::vector<event_field>& fields, const line_layout& layout)
{
    if (layout.events.empty())
        return true;
    for (const auto& [name, value] : fields)
        if (name == "event_name")
            for (std::string_view event : layout.events)
                if (value.starts_with(event))
                    return true;
    return false;
}

std::vector<event_field> split_with(std::string_view line, const std::vector<label>& layout)
{
    std::vector<event_field> fields;
    const std::string_view first = layout.front().name;
    // The length is tested first, so that reading the character after the label stays inside the
    // line.
    if (line.size() <= first.size() || line.compare(0, first.size(), first) != 0 || line[first.size()] != ':')
        return {};
    std::size_t current = 0;
    std::size_t value_start = first.size() + 1;
    // Each round cuts off one value. For labels a, b (optional) and c, the line "a:1 c:2" finds no
    // b and c at 3, so a gets "1"; the next value starts at 3 + 1 + 2 = 6 and c gets "2".
    while (true) {
        // The value runs up to the earliest of the labels that may come next: the optional ones
        // and the first required one.
        std::size_t next = layout.size();
        std::size_t next_at = std::string_view::npos;
        std::size_t required = layout.size();
        for (std::size_t candidate = current + 1; candidate < layout.size(); ++candidate) {
            const std::size_t at = find_label(line, value_start, layout[candidate].name);
            if (at < next_at) {
                next = candidate;
                next_at = at;
            }
            if (!layout[candidate].optional) {
                required = candidate;
                break;
            }
        }
        if (next == layout.size()) {
            // No further label is in the text. That is fine when only optional ones were left, but
            // a missing required label means the line has another layout.
            if (required != layout.size())
                return {};
            fields.emplace_back(layout[current].name, line.substr(value_start));
            return fields;
        }
        fields.emplace_back(layout[current].name, line.substr(value_start, next_at - value_start));
        current = next;
        // Skips the label with its leading space and its colon, hence 2 more than the name.
        value_start = next_at + layout[next].name.size() + 2;
    }
}

} // namespace

std::vector<event_field> split_event_line(std::string_view line)
{
    // A line that splits but has the wrong event name goes on to the next layout; the result is
    // empty when none takes it.
    for (const line_layout& layout : layouts()) {
        std::vector<event_field> fields = split_with(line, layout.labels);
        if (!fields.empty() && event_fits(fields, layout))
            return fields;
    }
    return {};
}

} // namespace data_comm
