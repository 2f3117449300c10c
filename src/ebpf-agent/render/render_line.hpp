#pragma once

#include "ebpf-kernel/ebpf_types.h"

#include <string>

namespace vardex::agent {

// The line of one record: its type's renderer under the correlation lock, control bytes
// escaped; empty when the record makes no line (half of a pair, a suppressed repeat).
// Nothing in it waits: a read that may wait is left to line_tail.
std::string render_line(const ebpf_event& event);

// What a record that nobody reads still announces to later records: an exec's command
// note. No renderer runs.
void note_without_line(const ebpf_event& event);

} // namespace vardex::agent
