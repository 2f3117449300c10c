#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vardex::agent::enrich {

// Executable paths of recent processes, so that a storm from one process costs one
// readlink of /proc/PID/exe, not one per record. An entry serves only the same pid with
// the same comm (an exec usually changes it), for at most a second (a pid reused with
// the same comm is wrong for no longer than that), and is dropped when the process
// ring reports the pid forking, execing or exiting. Bounded: one entry per slot.
std::optional<std::string> cached_exe(std::uint32_t pid, std::string_view comm);
void remember_exe(std::uint32_t pid, std::string_view comm, const std::string& exe);
void forget_exe(std::uint32_t pid);

} // namespace vardex::agent::enrich
