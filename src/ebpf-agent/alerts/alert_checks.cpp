#include "ebpf-agent/alerts/alert_checks.hpp"

#include "ebpf-agent/alerts/agent_log.hpp"
#include "ebpf-agent/alerts/audit_record.hpp"
#include "ebpf-agent/alerts/disk_full.hpp"
#include "ebpf-agent/alerts/outbound_shell_check.hpp"
#include "ebpf-agent/enrich/enrichment_queues.hpp"
#include "ebpf-agent/text/event_text.hpp"

#include <cerrno>
#include <memory>

namespace vardex::agent::alerts {

using enrich::bounded_work_queue;
using enrich::disk_full_queue;
using enrich::outbound_shell_queue;
using text::field_text;

namespace {

void post_check(bounded_work_queue& queue, void (*check)(const ebpf_event&, std::time_t), const ebpf_event& event,
                std::time_t now)
{
    auto copy = std::make_shared<const ebpf_event>(event);
    queue.try_post([copy = std::move(copy), check, now] { check(*copy, now); });
}

} // namespace

void run_alert_checks(const ebpf_event& event, std::time_t now)
{
    if (event.type == CONNECTNET) {
        post_check(outbound_shell_queue(), check_outbound_shell, event, now);
    } else if (event.type == WRITEFILE && event.ret == -ENOSPC) {
        post_check(disk_full_queue(), check_disk_full, event, now);
    } else if (event.type == EXECCMD) {
        if (auto record = audit_record(field_text(event.process_info.argv)))
            append_agent_log(agent_log_path(), *record, now);
    }
}

} // namespace vardex::agent::alerts
