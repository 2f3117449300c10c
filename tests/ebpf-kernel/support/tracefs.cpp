/*
 * Mounts tracefs at /sys/kernel/tracing unless its events folder is already there.
 */
#include "tracefs.hpp"

#include <sys/mount.h>
#include <sys/stat.h>

namespace probe_test {

void mount_tracefs() {
  struct stat info;
  if (stat("/sys/kernel/tracing/events", &info) == 0) return;
  mount("tracefs", "/sys/kernel/tracing", "tracefs", 0, nullptr);
}

}  // namespace probe_test
