#include "render_event.hpp"

#include "disk_full.hpp"
#include "libs/control_escape.hpp"
#include "libs/logger.hpp"
#include "outbound_shell_check.hpp"
#include "publish_event_line.hpp"
#include "render_state.hpp"
#include "renderer_table.hpp"

#include <cerrno>
#include <exception>
#include <mutex>

namespace vardex::agent {

std::string render_event(const ebpf_event* event)
{
    if (event == nullptr)
        return {};
    // The detector reads /proc and pauses; it shares nothing with the other renderers,
    // so it runs outside the render-state lock.
    if (event->type == CONNECTNET)
        check_outbound_shell(*event);

    render_state& state = shared_render_state();
    std::lock_guard guard(state.lock);
    if (event->type == WRITEFILE && event->ret == -ENOSPC)
        check_disk_full(*event);
    const auto found = renderer_table.find(event->type);
    if (found == renderer_table.end())
        return "undefined type for ebpf_event";
    std::string line = found->second(*event);
    // Names, paths and command lines may hold any byte: one event stays exactly one line.
    libs::escape_control_bytes(line);
    return line;
}

int handle_ebpf_sample(void*, void* data, std::size_t size)
{
    // A short sample would be read past its end; the probes never send one.
    if (data == nullptr || size < sizeof(ebpf_event))
        return 0;
    const auto* event = static_cast<const ebpf_event*>(data);
    // Called from C: nothing may unwind through libbpf, and polling must go on.
    try {
        publish_event_line(event->type, render_event(event));
    } catch (const std::exception& error) {
        VARDEX_LOG(vardex::libs::ERROR, "Event of type " << event->type << " dropped: " << error.what());
    }
    return 0;
}

} // namespace vardex::agent
