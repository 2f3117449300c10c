#pragma once

#include "grpc_comm/vardex-console/console_event.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace data_comm::console {

// What this view knows of its own subscription: the lines it received, the service's number
// of the last one, the losses the service announced to it, and how late lines arrive.
struct stream_health {
    uint64_t received = 0;
    uint64_t last_seq = 0;
    std::map<std::string, uint64_t> lost_by_cause;
    // From the lines' own timestamps (whole seconds); none until a line carried one.
    std::optional<std::chrono::seconds> last_lag;
    std::chrono::seconds max_lag{0};

    void note(const console_event& event);
    uint64_t lost() const;
};

} // namespace data_comm::console
