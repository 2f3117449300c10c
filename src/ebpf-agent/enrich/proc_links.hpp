#pragma once

#include "ebpf-kernel/ebpf_types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vardex::agent::enrich {

// Target of the link /proc/<pid>/<leaf>; nothing when it cannot be read.
std::optional<std::string> read_proc_link(std::uint32_t pid, std::string_view leaf);

} // namespace vardex::agent::enrich
