#pragma once

#include "ebpf-kernel/ebpf_types.h"

#include <string>

namespace vardex::agent {

// First mount point in /proc/mounts whose file system lives on device major:minor; empty when none.
std::string find_mount_point(int major, int minor);

// Writes the file-system-full alert for a write that failed with ENOSPC, at most one
// per mount point in any 10 seconds. The caller holds the render-state lock.
void check_disk_full(const ebpf_event& event);

} // namespace vardex::agent
