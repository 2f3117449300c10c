#include "ebpf-agent/alerts/alert_checks.hpp"

#include "ebpf-agent/alerts/agent_log.hpp"
#include "ebpf-agent/alerts/audit_record.hpp"
#include "ebpf-agent/alerts/disk_full.hpp"
#include "ebpf-agent/alerts/outbound_shell_check.hpp"
#include "ebpf-agent/enrich/enrichment_queues.hpp"
#include "ebpf-agent/text/event_text.hpp"

#include <cerrno>
#include <memory>

namespace vardex::agent {

namespace {

void post_check(bounded_work_queue& queue, void (*check)(const ebpf_event&), const ebpf_event& event)
{
    auto copy = std::make_shared<const ebpf_event>(event);
    queue.try_post([copy = std::move(copy), check] { check(*copy); });
}

} // namespace

void run_alert_checks(const ebpf_event& event)
{
    if (event.type == CONNECTNET) {
        post_check(outbound_shell_queue(), check_outbound_shell, event);
    } else if (event.type == WRITEFILE && event.ret == -ENOSPC) {
        post_check(disk_full_queue(), check_disk_full, event);
    } else if (event.type == EXECCMD) {
        if (auto record = audit_record(field_text(event.process_info.argv)))
            append_agent_log(agent_log_path(), *record);
    }
}

} // namespace vardex::agent
