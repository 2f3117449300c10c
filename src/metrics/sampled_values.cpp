/*
 * Keeps callbacks under a metric name and label set, and turns them into Prometheus families
 * whenever Collect is called. Both methods work on the same list under one lock, so a scrape never
 * sees a registration half done.
 */
#include "metrics/sampled_values.hpp"

#include <algorithm>
#include <stdexcept>

namespace vardex::metrics {

void sampled_values::add(const std::string& name, const std::string& help, prometheus::MetricType type,
                         const labels& labels, std::function<double()> read)
{
    std::lock_guard guard(lock_);
    auto found = std::find_if(families_.begin(), families_.end(), [&](const family& f) { return f.name == name; });
    if (found == families_.end())
        found = families_.insert(families_.end(), family{name, help, type, {}});
    else if (found->type != type)
        throw std::invalid_argument("metric " + name + " registered with two types");
    // The same name and labels replace the earlier callback, so one series is not returned twice;
    // the family keeps its first help text.
    auto same = std::find_if(found->values.begin(), found->values.end(), [&](const value& v) { return v.names == labels; });
    if (same != found->values.end())
        same->read = std::move(read);
    else
        found->values.push_back({labels, std::move(read)});
}

std::vector<prometheus::MetricFamily> sampled_values::Collect() const
{
    // Held while the callbacks run as well, so a callback must not call add or Collect on this
    // object: std::mutex is not recursive.
    std::lock_guard guard(lock_);
    std::vector<prometheus::MetricFamily> collected;
    for (const family& f : families_) {
        prometheus::MetricFamily out{f.name, f.help, f.type, {}};
        for (const value& v : f.values) {
            prometheus::ClientMetric metric;
            for (const auto& [label, text] : v.names)
                metric.label.push_back({label, text});
            const double reading = v.read();
            // A type other than Counter goes out in the gauge field.
            if (f.type == prometheus::MetricType::Counter)
                metric.counter.value = reading;
            else
                metric.gauge.value = reading;
            out.metric.push_back(std::move(metric));
        }
        collected.push_back(std::move(out));
    }
    return collected;
}

} // namespace vardex::metrics
