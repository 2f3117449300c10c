#pragma once

#include "libs/event_line.hpp"

#include "ebpf-kernel/ebpf_types.h"

#include <ctime>
#include <string>

namespace vardex::agent::render {

// Create, delete, write and read records: the common fields and the file name, once per window.
libs::event_line render_file(const ebpf_event& event, std::time_t now);

// Attribute records: start records stash the values before the change, end records
// produce the line with the values after it.
libs::event_line render_attr_change(const ebpf_event& event, std::time_t now);

} // namespace vardex::agent::render
