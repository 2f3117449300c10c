#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vardex::metrics::test {

// A real Prometheus server on 127.0.0.1 with its own configuration and storage under `dir`,
// scraping each target (ADDR:PORT) every half second. Stopped when the object goes.
class prometheus_server {
public:
    prometheus_server(const std::string& dir, const std::vector<std::string>& targets);
    ~prometheus_server();
    prometheus_server(const prometheus_server&) = delete;
    prometheus_server& operator=(const prometheus_server&) = delete;

    bool ready() const { return ready_; }
    // The JSON answer of /api/v1/query for `promql`.
    std::optional<std::string> query(const std::string& promql) const;
    std::string log() const;

private:
    std::string dir_;
    int port_ = -1;
    pid_t pid_ = -1;
    bool ready_ = false;
};

} // namespace vardex::metrics::test
