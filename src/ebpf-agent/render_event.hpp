#pragma once

#include "ebpf-kernel/ebpf_types.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vardex::agent {

// Line of one record after the outbound-shell and disk-full pre-checks; empty for a
// null record or a suppressed repeat.
std::string render_event(const ebpf_event* event);

// Ring-buffer sample callback of every polling thread: expand the compact record,
// render, publish, keep polling. A record of a topic nobody subscribed to is not
// rendered; only the outbound-shell and disk-full checks and the command notes run.
int handle_ebpf_sample(void* context, void* data, std::size_t size);

// Records dropped before rendering because nobody subscribed to their topic.
std::uint64_t unsubscribed_records();

// Records rejected because they were cut short or named a field they cannot hold.
std::uint64_t malformed_records();

} // namespace vardex::agent
