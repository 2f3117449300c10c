#include "ebpf-agent/enrich/enrichment_queues.hpp"


namespace vardex::agent::enrich {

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

void wait_enrichment_idle()
{
    outbound_shell_queue().wait_idle();
    attribute_read_queue().wait_idle();
    disk_full_queue().wait_idle();
}

} // namespace vardex::agent::enrich
