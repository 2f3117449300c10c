#pragma once

#include "libs/event_line.hpp"

#include "ebpf-kernel/ebpf_types.h"

#include <ctime>
#include <string>
#include <string_view>

namespace vardex::agent::render {

// Path that an attribute tool (fenra, setfacl, setfattr) is about to change,
// as later attribute records will name it.
std::string command_target_path(std::string_view argv, std::string_view envp);

// What a command announces to later records: the label target, the attribute tool's
// target and a setfacl removal. The caller holds the render-state lock.
void note_exec_command(const ebpf_event& event);

// Command line, after note_exec_command.
libs::event_line render_exec(const ebpf_event& event, std::time_t now);

} // namespace vardex::agent::render
