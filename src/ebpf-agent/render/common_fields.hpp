#pragma once

#include "ebpf-kernel/ebpf_types.h"

#include <string>
#include <string_view>

namespace vardex::agent {

// Name shown for the record's event; consumes the pending ACL-removal flag of the
// shared render state on a "setfileattr_acl" record.
std::string_view display_name(const ebpf_event& event);

// The task fields every line with a process header carries (" pid:... root_pns:...").
void append_task_fields(std::string& line, const ebpf_event& event);

// The field group that opens every process and file line ("status:... root_pns:...").
void append_common_fields(std::string& line, const ebpf_event& event);
std::string common_fields(const ebpf_event& event);

} // namespace vardex::agent
