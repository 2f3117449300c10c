#pragma once

#include "ebpf-agent/text/event_text.hpp"
#include "ebpf-kernel/ebpf_types.h"

#include <string_view>

namespace vardex::agent::text {

// Shown for a task the kernel knew no executable for: a kernel thread, or a process whose
// memory was already released when the record was made.
inline constexpr std::string_view unknown_exe = "[unknown]";

// The executable the kernel recorded for the event's task, never a name the task chose.
inline std::string_view exe_text(const ebpf_event& event)
{
    const std::string_view exe = field_text(event.exe);
    return exe.empty() ? unknown_exe : exe;
}

} // namespace vardex::agent::text
