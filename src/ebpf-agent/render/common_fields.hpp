#pragma once

#include "ebpf-kernel/ebpf_types.h"
#include "libs/event_line.hpp"

#include <ctime>
#include <string>
#include <string_view>

namespace vardex::agent::render {

// Name shown for the record's event (the start and end records of a change share one).
std::string_view display_name(const ebpf_event& event);

// The task fields every line with a process header carries (pid ... root_pns).
void append_task_fields(libs::line_builder& line, const ebpf_event& event);

// The field group that opens every process and file line (status ... root_pns).
void append_common_fields(libs::line_builder& line, const ebpf_event& event, std::time_t now);
// The same under another event name.
void append_common_fields(libs::line_builder& line, const ebpf_event& event, std::time_t now,
                          std::string_view shown_name);

} // namespace vardex::agent::render
