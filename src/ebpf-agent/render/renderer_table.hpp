#pragma once

#include "libs/event_line.hpp"

#include "ebpf-kernel/ebpf_types.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <string>

namespace vardex::agent::render {

// Renders one record into its line as of `now`; an empty line means the record produces none.
using renderer = libs::event_line (*)(const ebpf_event&, std::time_t now);

// Type code to renderer; filled before main and only read afterwards.
extern const std::map<std::int32_t, renderer> renderer_table;

} // namespace vardex::agent::render
