#include "ebpf-agent/render/exec_line.hpp"

#include "ebpf-agent/text/command_words.hpp"
#include "ebpf-agent/render/common_fields.hpp"
#include "ebpf-agent/text/event_text.hpp"
#include "ebpf-agent/render/correlation/label_target.hpp"
#include "ebpf-agent/render/correlation/render_state.hpp"

namespace vardex::agent::render {

using text::field_text;
using text::last_word;
using text::pwd_value;
using text::strip_file_scheme;

namespace {

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// Room for the fields before the lists (status ... root_pns with a full exe and host name).
constexpr std::size_t head_room = 768;

// A list the probe could not keep whole says so: its text ends in "...". Written straight
// into the line.
void list_field(libs::line_builder& fields, std::string_view label, std::string_view list, bool cut)
{
    fields.open(label);
    fields.text() += list;
    if (cut)
        fields.text() += "...";
    fields.close();
}

} // namespace

std::string command_target_path(std::string_view argv, std::string_view envp)
{
    if (contains(argv, "file://"))
        return std::string(strip_file_scheme(last_word(argv)));
    const std::string_view word = last_word(argv);
    const std::string_view pwd = pwd_value(envp);
    // An absolute path already names the file, wherever the command ran.
    if (word.starts_with('/') || word.substr(0, 8) == pwd.substr(0, 8))
        return std::string(word);
    std::string path(pwd);
    path += '/';
    path += word;
    return path;
}

void note_exec_command(const ebpf_event& event)
{
    const std::string_view argv = field_text(event.process_info.argv);

    if (contains(argv, "pavex_set"))
        shared_render_state().label_target = label_command_target(argv);
}

void note_attribute_tool(const ebpf_event& event)
{
    const process_info& info = event.process_info;
    const std::string_view argv = field_text(info.argv);
    render_state& state = shared_render_state();

    if (contains(argv, "fenra") || contains(argv, "setfacl") || contains(argv, "setfattr")) {
        state.commanded_paths.remember(event.tgid, command_target_path(argv, field_text(info.envp)),
                                          attribute_commands::clock::now());
        if (contains(argv, "setfacl") && (contains(argv, " -x") || contains(argv, " -b") || contains(argv, " -X")))
            state.acl_removal = true;
    }
}

libs::event_line render_exec(const ebpf_event& event, std::time_t now)
{
    const process_info& info = event.process_info;

    // The line reads none of the state the command notes.
    note_exec_command(event);
    const std::string_view filename = field_text(info.filename), argv = field_text(info.argv),
                           envp = field_text(info.envp);
    libs::event_line line;
    // The whole line in one buffer, sized once: the lists are most of it.
    line.text.reserve(head_room + filename.size() + argv.size() + envp.size());
    libs::line_builder fields(line);
    append_common_fields(fields, event, now);
    fields.field("filename", filename);
    list_field(fields, "argv", argv, info.cut_texts & VARDEX_CUT_ARGV);
    list_field(fields, "envp", envp, info.cut_texts & VARDEX_CUT_ENVP);
    return line;
}

} // namespace vardex::agent::render
