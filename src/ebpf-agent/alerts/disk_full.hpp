#pragma once

#include "ebpf-kernel/ebpf_types.h"

#include <ctime>
#include <string>

namespace vardex::agent::alerts {

// First mount point in /proc/mounts whose file system lives on device major:minor; empty when none.
std::string find_mount_point(int major, int minor);

// Writes the file-system-full alert for a write that failed with ENOSPC at `now`, at most
// one per mount point in any 10 seconds. It reads /proc/mounts and stats every mount point, so
// the ring threads leave it to a worker.
void check_disk_full(const ebpf_event& event, std::time_t now);

} // namespace vardex::agent::alerts
