#include "ebpf-agent/alerts/alert_checks.hpp"

#include "ebpf-agent/alerts/agent_log.hpp"
#include "ebpf-agent/alerts/audit_record.hpp"
#include "ebpf-agent/alerts/disk_full.hpp"
#include "ebpf-agent/alerts/outbound_shell_check.hpp"
#include "ebpf-agent/enrich/enrichment_queues.hpp"
#include "ebpf-agent/text/event_text.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace vardex::agent::alerts {

using enrich::bounded_work_queue;
using enrich::disk_full_queue;
using enrich::outbound_shell_queue;
using text::field_text;

namespace {

// `work` runs on the queue's worker with a copy of the record; false when the queue was full.
template <class Check>
bool post_check(bounded_work_queue& queue, Check work, const ebpf_event& event)
{
    auto copy = std::make_shared<const ebpf_event>(event);
    return queue.try_post([copy = std::move(copy), work = std::move(work)] { work(*copy); });
}

// Processes whose reverse-shell check is queued: one process gets one waiting check, so a
// flood of connects or descriptor moves by one process takes one slot of the queue.
class pending_processes {
public:
    bool claim(std::uint32_t pid)
    {
        std::lock_guard guard(lock_);
        return pids_.insert(pid).second;
    }
    void release(std::uint32_t pid)
    {
        std::lock_guard guard(lock_);
        pids_.erase(pid);
    }

private:
    std::mutex lock_;
    std::unordered_set<std::uint32_t> pids_;
};

pending_processes& pending_shell_checks()
{
    static auto* pending = new pending_processes;
    return *pending;
}

// A connection whose process the kernel saw with a pipe or a network socket on 0, 1 or 2, or
// a network socket that has just become one of them: only these may be a shell wired to the
// network now, and only these cost a look at /proc.
bool may_be_reverse_shell(const ebpf_event& event)
{
    return is_stdio_socket(event) || event.net_info.stdio_may_carry_shell != 0;
}

void post_shell_check(const ebpf_event& event, std::time_t now, const alert_publisher& publish)
{
    pending_processes& pending = pending_shell_checks();
    if (!pending.claim(event.pid))
        return;
    const auto check = [now, &publish, &pending](const ebpf_event& e) {
        // Released first: a descriptor moved while this check runs gets a check of its own.
        pending.release(e.pid);
        check_outbound_shell(e, now, publish);
    };
    if (!post_check(outbound_shell_queue(), check, event))
        pending.release(event.pid);
}

} // namespace

void run_alert_checks(const ebpf_event& event, std::time_t now, const alert_publisher& publish)
{
    if (event.type == CONNECTNET) {
        if (!is_stdio_socket(event)) {
            std::fputs("CONNECTNET\n", stdout);
            std::fflush(stdout);
        }
        if (may_be_reverse_shell(event))
            post_shell_check(event, now, publish);
    } else if (event.type == WRITEFILE && event.ret == -ENOSPC) {
        post_check(disk_full_queue(), [now](const ebpf_event& e) { check_disk_full(e, now); }, event);
    } else if (event.type == EXECCMD) {
        if (auto record = audit_record(field_text(event.process_info.argv)))
            append_agent_log(agent_log_path(), *record, now);
    }
}

bool is_stdio_socket(const ebpf_event& event)
{
    return event.type == CONNECTNET && field_text(event.event_name) == EVENT_STDIO_SOCKET;
}

} // namespace vardex::agent::alerts
