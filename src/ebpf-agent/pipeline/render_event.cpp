#include "ebpf-agent/pipeline/render_event.hpp"

#include "ebpf-agent/alerts/disk_full.hpp"
#include "ebpf-agent/enrich/enrichment_queues.hpp"
#include "ebpf-agent/enrich/exe_cache.hpp"
#include "ebpf-agent/render/exec_line.hpp"
#include "libs/control_escape.hpp"
#include "libs/logger.hpp"
#include "ebpf-agent/enrich/line_tail.hpp"
#include "ebpf-agent/alerts/outbound_shell_check.hpp"
#include "ebpf-agent/pipeline/publish_event_line.hpp"
#include "ebpf-agent/pipeline/record_expander.hpp"
#include "ebpf-agent/render/correlation/render_state.hpp"
#include "ebpf-agent/render/renderer_table.hpp"
#include "ebpf-agent/pipeline/ring_publisher.hpp"
#include "ebpf-agent/pipeline/subscribed_topics.hpp"

#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <vector>

namespace vardex::agent {

namespace {

// Each ring is polled by its own thread, so the thread's lines are the ring's lines.
struct ring_context {
    std::vector<ring_line> lines;
    ring_publisher publisher;
};

ring_context& this_ring()
{
    thread_local ring_context ring;
    return ring;
}

// Renders without the alert checks. Only the renderers' shared state is under the lock,
// and nothing in them waits.
std::string render_line(const ebpf_event& event)
{
    // A fork, exec or exit makes the pid's cached executable stale.
    if (event.type == CREATPROCESS || event.type == EXECCMD || event.type == DESTROYPROCESS)
        forget_exe(event.pid);
    render_state& state = shared_render_state();
    std::lock_guard guard(state.lock);
    const auto found = renderer_table.find(event.type);
    if (found == renderer_table.end())
        return "undefined type for ebpf_event";
    std::string line = found->second(event);
    // Names, paths and command lines may hold any byte: one event stays exactly one line.
    libs::escape_control_bytes(line);
    return line;
}

std::atomic<std::uint64_t> unsubscribed{0};
std::atomic<std::uint64_t> malformed{0};

// A record of a topic nobody reads: its alert checks still go to their workers and an
// exec still leaves its command note, but no renderer runs.
void check_without_line(const ebpf_event& event)
{
    post_alert_checks(event);
    if (event.type != EXECCMD)
        return;
    render_state& state = shared_render_state();
    std::lock_guard guard(state.lock);
    note_exec_command(event);
}

} // namespace

std::string render_event(const ebpf_event* event)
{
    if (event == nullptr)
        return {};
    if (event->type == CONNECTNET)
        check_outbound_shell(*event);
    if (event->type == WRITEFILE && event->ret == -ENOSPC)
        check_disk_full(*event);
    return render_line(*event);
}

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
        if (!topic_subscribed(event->type)) {
            unsubscribed.fetch_add(1, std::memory_order_relaxed);
            check_without_line(*event);
            return 0;
        }
        post_alert_checks(*event);
        tail_deferral deferral;
        std::string line = render_line(*event);
        if (publishable(event->type, line))
            this_ring().lines.push_back({event->type, std::move(line), deferral.take()});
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

void end_ring_poll()
{
    ring_context& ring = this_ring();
    ring.publisher.hand_off(ring.lines);
}

void wait_ring_published()
{
    this_ring().publisher.wait_published();
}

} // namespace vardex::agent
