#pragma once

#include "ebpf-kernel/ebpf_types.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vardex::agent {

// Line of one record after the outbound-shell and disk-full checks, all on the calling
// thread; empty for a null record or a suppressed repeat.
std::string render_event(const ebpf_event* event);

// Ring-buffer sample callback of every polling thread: expands the compact record, offers
// its checks to their workers, renders its line and keeps it for the end of the poll. A
// line whose value must be read leaves the read to a worker and waits for it in its ring's
// order. A record of a topic nobody subscribed to is not rendered; only its checks and the
// command notes run.
int handle_ebpf_sample(void* context, void* data, std::size_t size);

// Records dropped before rendering because nobody subscribed to their topic.
std::uint64_t unsubscribed_records();

// Records rejected because they were cut short or named a field they cannot hold.
std::uint64_t malformed_records();

// End of one poll on this thread's ring: the poll's lines go to the ring's publisher at once.
void end_ring_poll();

// Returns once every line this thread's ring handed off has been published.
void wait_ring_published();

} // namespace vardex::agent
