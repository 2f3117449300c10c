/*
 * Fetches and parses the metrics in a loop on a background thread and publishes each result whole
 * under a mutex.
 */
#include "grpc_comm/vardex-console/metrics_poller.hpp"

namespace data_comm::console {

// The thread starts in the last initializer; thread_ must stay the last member so that everything
// poll() uses exists by then.
metrics_poller::metrics_poller(metrics_url url, std::chrono::milliseconds period)
    : url_(std::move(url)), period_(period), thread_([this] { poll(); })
{
}

metrics_poller::~metrics_poller()
{
    // Raised before the join, or the join would never return.
    stop_.raise();
    thread_.join();
}

metrics_poller::reading metrics_poller::last() const
{
    std::lock_guard lock(mutex_);
    return last_;
}

void metrics_poller::poll()
{
    do {
        reading next;
        next.done = true;
        if (const auto body = fetch_metrics(url_, next.error))
            next.losses = parse_loss_metrics(*body);
        // Locked only after the fetch, so last() never waits for the network, and released before
        // the wait below.
        std::lock_guard lock(mutex_);
        last_ = std::move(next);
    } while (!stop_.wait_for(period_));
}

} // namespace data_comm::console
