#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vardex::agent::detector {

// Readers of the per-process files under /proc. Every reader treats a file it
// cannot read as empty: the process may have exited since the event.

using process_id = std::uint32_t;

// Link targets are cut to this many bytes.
constexpr std::size_t max_link_target = 255;
// Descriptor lists stop after this many entries.
constexpr std::size_t max_descriptor_entries = 64;

struct descriptor_entry {
    int fd;
    std::string target;
};

// Target of /proc/<pid>/fd/<fd>; empty when unreadable.
std::string read_descriptor_link(process_id pid, int fd);

// Calls visit for each readable descriptor link of pid in ascending descriptor
// order until visit returns false.
void for_each_descriptor(process_id pid, const std::function<bool(int fd, std::string_view target)>& visit);

// The first max_descriptor_entries readable descriptor links of pid.
std::vector<descriptor_entry> read_descriptor_entries(process_id pid);

// Just the targets of read_descriptor_entries.
std::vector<std::string> read_descriptor_list(process_id pid);

// The PPid of /proc/<pid>/status.
std::optional<process_id> read_parent(process_id pid);

// The children of pid's main thread, in the kernel's order.
std::vector<process_id> read_children(process_id pid);

// /proc/<pid>/cmdline with every NUL turned into a space.
std::string read_command_line(process_id pid);

// Whole content of a small kernel-generated file; empty when unreadable.
std::string read_kernel_file(const std::string& path);

} // namespace vardex::agent::detector
