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

// What a command announces to later records: the label target. The caller holds the
// render-state lock.
void note_exec_command(const ebpf_event& event);

// What an attribute tool's start (a record of the file ring, ahead of the tool's
// changes) announces to them: the file it names and a setfacl removal. The caller
// holds the render-state lock.
void note_attribute_tool(const ebpf_event& event);

// Command line, after note_exec_command.
libs::event_line render_exec(const ebpf_event& event, std::time_t now);

} // namespace vardex::agent::render
