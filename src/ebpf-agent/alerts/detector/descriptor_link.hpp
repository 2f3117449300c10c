#pragma once

#include <cstdint>
#include <string_view>

namespace vardex::agent::detector {

// What a /proc descriptor link points at, as far as the detector cares.
struct link_kind {
    bool pipe = false;             // anonymous pipe or FIFO
    std::uint64_t pipe_inode = 0;  // 0 for anything that is not a pipe
    std::uint64_t socket_inode = 0;
};

// Classifies a link target: "pipe:[N]", "socket:[N]" or the path of a FIFO.
link_kind classify_link(std::string_view target);

} // namespace vardex::agent::detector
