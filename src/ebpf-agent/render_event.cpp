#include "render_event.hpp"

#include "disk_full.hpp"
#include "exec_line.hpp"
#include "libs/control_escape.hpp"
#include "libs/logger.hpp"
#include "outbound_shell_check.hpp"
#include "publish_event_line.hpp"
#include "record_expander.hpp"
#include "render_state.hpp"
#include "renderer_table.hpp"
#include "subscribed_topics.hpp"

#include <atomic>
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

namespace {

std::atomic<std::uint64_t> unsubscribed{0};
std::atomic<std::uint64_t> malformed{0};

// A record of a topic nobody reads: only the checks whose alerts and later
// records do not depend on subscribers run, never a renderer.
void check_without_line(const ebpf_event& event)
{
    if (event.type == CONNECTNET) {
        check_outbound_shell(event);
        return;
    }
    const bool disk_full = event.type == WRITEFILE && event.ret == -ENOSPC;
    if (!disk_full && event.type != EXECCMD)
        return;
    render_state& state = shared_render_state();
    std::lock_guard guard(state.lock);
    if (disk_full)
        check_disk_full(event);
    else
        note_exec_command(event);
}

} // namespace

int handle_ebpf_sample(void*, void* data, std::size_t size)
{
    // One expansion per polling thread, reused: each clears what the previous one wrote.
    thread_local vardex::record_expander expander;
    const ebpf_event* event = expander.expand(data, size);
    if (event == nullptr) {
        malformed.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    // Called from C: nothing may unwind through libbpf, and polling must go on.
    try {
        if (topic_subscribed(event->type)) {
            publish_event_line(event->type, render_event(event));
        } else {
            unsubscribed.fetch_add(1, std::memory_order_relaxed);
            check_without_line(*event);
        }
    } catch (const std::exception& error) {
        VARDEX_LOG(vardex::libs::ERROR, "Event of type " << event->type << " dropped: " << error.what());
    }
    return 0;
}

std::uint64_t unsubscribed_records()
{
    return unsubscribed.load(std::memory_order_relaxed);
}

std::uint64_t malformed_records()
{
    return malformed.load(std::memory_order_relaxed);
}

} // namespace vardex::agent
