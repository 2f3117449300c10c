#pragma once

#include "ebpf-kernel/ebpf_types.h"

#include <string>
#include <string_view>

namespace vardex::agent {

// Path that an attribute tool (fenra, setfacl, setfattr) is about to change,
// as later attribute records will name it.
std::string command_target_path(std::string_view argv, std::string_view envp);

// Command line; also writes the audit record of scripting programs to the agent log
// and remembers label targets, attribute-tool targets and setfacl removals.
std::string render_exec(const ebpf_event& event);

} // namespace vardex::agent
