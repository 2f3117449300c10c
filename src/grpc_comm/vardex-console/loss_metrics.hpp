#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace data_comm::console {

// The agent's loss counters as its Prometheus endpoint gives them.
struct loss_metrics {
    // vardex_events_lost_total by ring: records the probes could not reserve.
    std::vector<std::pair<std::string, double>> rings;
    // vardex_subscriber_lines_lost_total by cause: lines that missed any subscriber.
    std::vector<std::pair<std::string, double>> subscribers;
};

// Picks the loss counters out of Prometheus text exposition; other lines are ignored.
loss_metrics parse_loss_metrics(std::string_view exposition);

} // namespace data_comm::console
