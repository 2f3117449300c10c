#pragma once

#include "ebpf-agent/enrich/bounded_work_queue.hpp"

#include <cstdint>

namespace vardex::agent::enrich {

// The work that may wait (on /proc, on a child process, on a pause) and so never runs
// on a ring thread: one bounded queue per kind, created on first use, never destroyed.
bounded_work_queue& outbound_shell_queue();
bounded_work_queue& attribute_read_queue();
bounded_work_queue& disk_full_queue();

// What each queue did and what it skipped because it was full; the event's line was
// published all the same.
struct enrichment_counts {
    std::uint64_t shell_checks_done;
    std::uint64_t shell_checks_skipped;
    std::uint64_t attribute_reads_done;
    std::uint64_t attribute_reads_skipped;
    std::uint64_t disk_full_checks_done;
    std::uint64_t disk_full_checks_skipped;
};
enrichment_counts enrichment_counters();

// Returns once every queue is idle.
void wait_enrichment_idle();

} // namespace vardex::agent::enrich
