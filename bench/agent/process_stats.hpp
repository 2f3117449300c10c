// What /proc says about one process: CPU time and resident memory.
#pragma once

#include <sys/types.h>

#include <cstdint>

// User plus system time of `pid`, in seconds; 0 once it has gone.
double cpu_seconds(pid_t pid);

// Resident set of `pid` in bytes; 0 once it has gone.
std::uint64_t resident_bytes(pid_t pid);
