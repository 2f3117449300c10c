#pragma once

#include "libs/event_line.hpp"

#include "ebpf-kernel/ebpf_types.h"

#include <ctime>
#include <string>

namespace vardex::agent::render {

// The line of one record, stamped with `now`: its type's renderer under the correlation lock, control bytes
// escaped; empty when the record makes no line (half of a pair, a suppressed repeat).
// Nothing in it waits: a read that may wait is left to line_tail.
libs::event_line render_line(const ebpf_event& event, std::time_t now);

// What a record that nobody reads still announces to later records: an exec's command
// note. No renderer runs.
void note_without_line(const ebpf_event& event);

} // namespace vardex::agent::render
