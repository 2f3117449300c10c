#include "ebpf-agent/enrich/enrichment_queues.hpp"

#include "ebpf-agent/alerts/disk_full.hpp"
#include "ebpf-agent/alerts/outbound_shell_check.hpp"

#include <cerrno>
#include <memory>

namespace vardex::agent {

namespace {

// The shell check mostly sleeps through its two pauses, so several run at once; a queue
// entry holds a whole record, which bounds the memory a connect storm can take.
constexpr std::size_t shell_queue_capacity = 256;
constexpr unsigned shell_workers = 8;
// An ACL read starts getfacl: one at a time is enough, the lines wait for it in order.
constexpr std::size_t attribute_queue_capacity = 256;
constexpr std::size_t disk_full_queue_capacity = 64;

} // namespace

bounded_work_queue& outbound_shell_queue()
{
    static auto* queue = new bounded_work_queue(shell_queue_capacity, shell_workers);
    return *queue;
}

bounded_work_queue& attribute_read_queue()
{
    static auto* queue = new bounded_work_queue(attribute_queue_capacity, 1);
    return *queue;
}

bounded_work_queue& disk_full_queue()
{
    static auto* queue = new bounded_work_queue(disk_full_queue_capacity, 1);
    return *queue;
}

enrichment_counts enrichment_counters()
{
    return {outbound_shell_queue().completed(), outbound_shell_queue().skipped(),
            attribute_read_queue().completed(), attribute_read_queue().skipped(),
            disk_full_queue().completed(),      disk_full_queue().skipped()};
}

void post_alert_checks(const ebpf_event& event)
{
    bounded_work_queue* queue = nullptr;
    void (*check)(const ebpf_event&) = nullptr;
    if (event.type == CONNECTNET) {
        queue = &outbound_shell_queue();
        check = check_outbound_shell;
    } else if (event.type == WRITEFILE && event.ret == -ENOSPC) {
        queue = &disk_full_queue();
        check = check_disk_full;
    } else {
        return;
    }
    auto copy = std::make_shared<const ebpf_event>(event);
    queue->try_post([copy = std::move(copy), check] { check(*copy); });
}

void wait_enrichment_idle()
{
    outbound_shell_queue().wait_idle();
    attribute_read_queue().wait_idle();
    disk_full_queue().wait_idle();
}

} // namespace vardex::agent
