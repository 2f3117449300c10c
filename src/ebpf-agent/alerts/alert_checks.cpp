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

// `work` runs on the queue's worker with a copy of the record.
template <class Check>
void post_check(bounded_work_queue& queue, Check work, const ebpf_event& event)
{
    auto copy = std::make_shared<const ebpf_event>(event);
    queue.try_post([copy = std::move(copy), work = std::move(work)] { work(*copy); });
}

} // namespace

void run_alert_checks(const ebpf_event& event, std::time_t now, const alert_publisher& publish)
{
    if (event.type == CONNECTNET) {
        post_check(outbound_shell_queue(), [now, &publish](const ebpf_event& e) { check_outbound_shell(e, now, publish); },
                   event);
    } else if (event.type == WRITEFILE && event.ret == -ENOSPC) {
        post_check(disk_full_queue(), [now](const ebpf_event& e) { check_disk_full(e, now); }, event);
    } else if (event.type == EXECCMD) {
        if (auto record = audit_record(field_text(event.process_info.argv)))
            append_agent_log(agent_log_path(), *record, now);
    }
}

} // namespace vardex::agent::alerts
