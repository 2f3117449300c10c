#include "grpc_comm/vardex-console/stream_health.hpp"

#include <algorithm>

namespace data_comm::console {

void stream_health::note(const console_event& event)
{
    if (event.what == console_event::kind::loss) {
        lost_by_cause[event.lost_cause] += event.lost;
        return;
    }
    ++received;
    last_seq = std::max(last_seq, event.seq);
    if (event.lag) {
        // A clock a second apart from the agent's must not show as a negative lag.
        last_lag = std::max(*event.lag, std::chrono::seconds(0));
        max_lag = std::max(max_lag, *last_lag);
    }
}

uint64_t stream_health::lost() const
{
    uint64_t total = 0;
    for (const auto& [cause, count] : lost_by_cause)
        total += count;
    return total;
}

} // namespace data_comm::console
