// The probes' compaction in user space: the ring record of an event, for tests
// and benchmarks that hand the agent records of their own making.
#pragma once

#include "ebpf_types.h"

#include <vector>

namespace vardex::agent::pipeline {

// Every text field is carried up to its first NUL, or whole when it has none; net6 when
// net_info.ipv6 is set.
std::vector<char> compact_record(const ebpf_event& event);

} // namespace vardex::agent::pipeline
