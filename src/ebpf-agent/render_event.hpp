#pragma once

#include "ebpf-kernel/ebpf_types.h"

#include <cstddef>
#include <string>

namespace vardex::agent {

// Line of one record after the outbound-shell and disk-full pre-checks; empty for a
// null record or a suppressed repeat.
std::string render_event(const ebpf_event* event);

// Ring-buffer sample callback of every polling thread: render, publish, keep polling.
int handle_ebpf_sample(void* context, void* data, std::size_t size);

} // namespace vardex::agent
