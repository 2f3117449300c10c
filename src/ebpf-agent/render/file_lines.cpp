/*
 * Renders file records through the shared recent-file table, so a repeat whose key is still held
 * there gives an empty line.
 */
#include "ebpf-agent/render/file_lines.hpp"

#include "ebpf-agent/render/common_fields.hpp"
#include "ebpf-agent/text/event_text.hpp"
#include "ebpf-agent/render/correlation/recent_keys.hpp"
#include "ebpf-agent/render/correlation/render_state.hpp"

namespace vardex::agent::render {

libs::event_line render_file(const ebpf_event& event, std::time_t now)
{
    recent_file_table& table = shared_render_state().recent_file;
    const file_key key = file_key_of(event);
    // The lookup has to come before remember: a key stored first would be found at once and its
    // own record suppressed.
    if (table.contains(key))
        return {};
    table.remember(key);
    libs::event_line line;
    libs::line_builder fields(line);
    append_common_fields(fields, event, now);
    fields.field("filename", key.filename);
    return line;
}

} // namespace vardex::agent::render
