// The process's health metrics, served to Prometheus when asked for.
//
// Registering is one line at the place that counts, and the same name and labels always give
// the same metric, so a counter can be looked up once and kept:
//     static prometheus::Counter& refused = vardex::metrics::counter(
//         "vardex_intervention_requests_refused_total", "Requests refused, by reason", {{"reason", "unknown_action"}});
//     refused.Increment();
// A value that another part already keeps (a total, a level) is read at each scrape instead:
//     vardex::metrics::sampled_gauge("vardex_subscribers", "Live subscriptions", {}, [] { return count(); });
// Names follow Prometheus conventions: vardex_ prefix, _total on counters, base units (seconds).
#pragma once

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vardex::metrics {

using labels = std::map<std::string, std::string>;

prometheus::Counter& counter(const std::string& name, const std::string& help, const labels& labels = {});
prometheus::Gauge& gauge(const std::string& name, const std::string& help, const labels& labels = {});
prometheus::Histogram& histogram(const std::string& name, const std::string& help, const std::vector<double>& buckets,
                                 const labels& labels = {});

void sampled_counter(const std::string& name, const std::string& help, const labels& labels,
                     std::function<double()> read);
void sampled_gauge(const std::string& name, const std::string& help, const labels& labels,
                   std::function<double()> read);

// Follows a running total kept elsewhere (a kernel map, say) with a counter.
class total_follower {
public:
    explicit total_follower(prometheus::Counter& counter) : counter_(counter) {}
    void observe(std::uint64_t total)
    {
        if (total > seen_)
            counter_.Increment(static_cast<double>(total - seen_));
        seen_ = total;
    }

private:
    prometheus::Counter& counter_;
    std::uint64_t seen_ = 0;
};

// Serves every metric, registered before or after, at http://ADDR:PORT/metrics from now on.
// Throws std::runtime_error when the address cannot be listened on.
void serve(const std::string& address);

// The text a scrape returns, for tests and the command line.
std::string exposition();

} // namespace vardex::metrics
