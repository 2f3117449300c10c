#pragma once

#include "grpc_comm/vardex-console/loss_metrics.hpp"
#include "grpc_comm/vardex-console/metrics_fetch.hpp"
#include "grpc_comm/vardex-sub/stop_flag.hpp"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace data_comm::console {

// Scrapes the agent's metrics endpoint on its own thread, so a slow or absent endpoint never
// holds up the screen; the view reads the last result.
class metrics_poller {
public:
    struct reading {
        loss_metrics losses;
        std::string error; // why the last scrape failed; empty after a good one
        bool done = false; // a scrape has finished
    };

    metrics_poller(metrics_url url, std::chrono::milliseconds period);
    ~metrics_poller();
    metrics_poller(const metrics_poller&) = delete;
    metrics_poller& operator=(const metrics_poller&) = delete;

    reading last() const;

private:
    void poll();

    const metrics_url url_;
    const std::chrono::milliseconds period_;
    mutable std::mutex mutex_;
    reading last_;
    stop_flag stop_;
    std::thread thread_;
};

} // namespace data_comm::console
