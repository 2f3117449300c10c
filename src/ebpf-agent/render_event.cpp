#include "render_event.hpp"

#include "disk_full.hpp"
#include "enrichment_queues.hpp"
#include "exe_cache.hpp"
#include "libs/logger.hpp"
#include "line_tail.hpp"
#include "outbound_shell_check.hpp"
#include "publish_event_line.hpp"
#include "render_state.hpp"
#include "renderer_table.hpp"
#include "ring_publisher.hpp"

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
    return found->second(event);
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
    // A short sample would be read past its end; the probes never send one.
    if (data == nullptr || size < sizeof(ebpf_event))
        return 0;
    const auto* event = static_cast<const ebpf_event*>(data);
    // Called from C: nothing may unwind through libbpf, and polling must go on.
    try {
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
