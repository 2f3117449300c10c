/*
 * Keeps the process's metrics in one store and publishes them over HTTP or as text. Counters,
 * gauges and histograms live in a Prometheus registry and are updated through the returned
 * references, while sampled metrics are given a function to read their value from. serve() and
 * exposition() both combine these two sources.
 */
#include "metrics/metrics.hpp"

#include "metrics/sampled_values.hpp"

#include <prometheus/exposer.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vardex::metrics {
namespace {

struct metric_store {
    // The exposer holds collectables only weakly, so these shared pointers are what keep them
    // alive.
    std::shared_ptr<prometheus::Registry> registry = std::make_shared<prometheus::Registry>();
    std::shared_ptr<sampled_values> sampled = std::make_shared<sampled_values>();
    std::mutex serving_lock;
    std::unique_ptr<prometheus::Exposer> exposer;
};

// Never destroyed: loader threads may still count while the process exits.
metric_store& store()
{
    static metric_store* const instance = new metric_store;
    return *instance;
}

// Any local user can connect: one worker per connection, so idle or slow clients must neither
// outnumber the workers nor keep one for long.
constexpr int workers = 48;
constexpr int read_timeout_ms = 2000;

std::vector<std::string> server_options(const std::string& address)
{
    // A flat list of option names, each followed by its value.
    return {"listening_ports", address, "num_threads", std::to_string(workers), "request_timeout_ms",
            std::to_string(read_timeout_ms), "enable_keep_alive", "no"};
}

} // namespace

prometheus::Counter& counter(const std::string& name, const std::string& help, const labels& labels)
{
    // Asking again with the same name and labels gives the existing counter. The reference stays
    // valid because the store is never destroyed and nothing here removes metrics.
    return prometheus::BuildCounter().Name(name).Help(help).Register(*store().registry).Add(labels);
}

prometheus::Gauge& gauge(const std::string& name, const std::string& help, const labels& labels)
{
    return prometheus::BuildGauge().Name(name).Help(help).Register(*store().registry).Add(labels);
}

prometheus::Histogram& histogram(const std::string& name, const std::string& help, const std::vector<double>& buckets,
                                 const labels& labels)
{
    // The buckets are ascending upper bounds, and the library adds the infinite one. They count
    // only when the histogram is first created.
    return prometheus::BuildHistogram().Name(name).Help(help).Register(*store().registry).Add(labels, buckets);
}

void sampled_counter(const std::string& name, const std::string& help, const labels& labels,
                     std::function<double()> read)
{
    // No object is returned to update, unlike counter(): the value comes from read.
    store().sampled->add(name, help, prometheus::MetricType::Counter, labels, std::move(read));
}

void sampled_gauge(const std::string& name, const std::string& help, const labels& labels,
                   std::function<double()> read)
{
    store().sampled->add(name, help, prometheus::MetricType::Gauge, labels, std::move(read));
}

void serve(const std::string& address)
{
    metric_store& s = store();
    std::lock_guard lock(s.serving_lock);
    try {
        // The new exposer is built before the assignment, so if this throws, an earlier one stays
        // in place.
        s.exposer = std::make_unique<prometheus::Exposer>(server_options(address));
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot serve metrics on " + address + ": " + e.what());
    }
    // Both go to the default path, so one scrape returns registered and sampled metrics together.
    s.exposer->RegisterCollectable(s.registry);
    s.exposer->RegisterCollectable(s.sampled);
}

std::string exposition()
{
    std::vector<prometheus::MetricFamily> families = store().registry->Collect();
    // Needs no running exposer; the sampled families follow the registry's and are moved, not
    // copied.
    for (prometheus::MetricFamily& family : store().sampled->Collect())
        families.push_back(std::move(family));
    return prometheus::TextSerializer().Serialize(families);
}

} // namespace vardex::metrics
