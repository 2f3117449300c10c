/*
 * Finds the renderer for a record's type, runs it under the render-state lock and escapes the line
 * it returns. For a record that is not rendered, note_without_line keeps just the exec command
 * note, so later records can still use it.
 */
#include "ebpf-agent/render/render_line.hpp"

#include "ebpf-agent/render/correlation/render_state.hpp"
#include "ebpf-agent/render/exec_line.hpp"
#include "ebpf-agent/render/renderer_table.hpp"
#include "libs/event_line.hpp"

#include <mutex>

namespace vardex::agent::render {

libs::event_line render_line(const ebpf_event& event, std::time_t now)
{
    render_state& state = shared_render_state();
    std::lock_guard guard(state.lock);
    const auto found = renderer_table.find(event.type);
    if (found == renderer_table.end())
        return {"undefined type for ebpf_event", {}};
    libs::event_line line = found->second(event, now);
    // Names, paths and command lines may hold any byte: one event stays exactly one line.
    libs::escape_control_bytes(line);
    return line;
}

void note_without_line(const ebpf_event& event)
{
    if (event.type != EXECCMD)
        return;
    render_state& state = shared_render_state();
    std::lock_guard guard(state.lock);
    // note_exec_command relies on the lock taken here. It must not lock by itself, because
    // render_exec also calls it while render_line holds the same non-recursive mutex.
    note_exec_command(event);
}

} // namespace vardex::agent::render
