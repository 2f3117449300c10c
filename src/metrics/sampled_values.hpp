/*
 * Declares a Prometheus collectable whose samples come from stored functions, so a value is read
 * only when a scrape asks for it. Each family holds one type and one help text for its list of
 * labelled values.
 */
#pragma once

#include "metrics/metrics.hpp"

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <mutex>

namespace vardex::metrics {

// Values read through callbacks at each scrape, grouped into families by name.
class sampled_values : public prometheus::Collectable {
public:
    void add(const std::string& name, const std::string& help, prometheus::MetricType type, const labels& labels,
             std::function<double()> read);
    std::vector<prometheus::MetricFamily> Collect() const override;

private:
    struct value {
        metrics::labels names;
        std::function<double()> read;
    };
    struct family {
        std::string name;
        std::string help;
        prometheus::MetricType type;
        std::vector<value> values;
    };
    // Mutable because Collect is const but has to lock too.
    mutable std::mutex lock_;
    std::vector<family> families_;
};

} // namespace vardex::metrics
