// Where the tracepoint programs look for tracefs.
#pragma once

namespace probe_test {

// Makes sure tracefs is mounted there (we run as root).
void mount_tracefs();

}  // namespace probe_test
