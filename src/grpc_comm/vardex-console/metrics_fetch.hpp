#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace data_comm::console {

// An http:// URL of the agent's metrics endpoint on this machine.
struct metrics_url {
    std::string host; // a loopback address: 127.0.0.0/8, ::1 or localhost
    uint16_t port = 0;
    std::string path; // "/metrics" when the URL names none
};

// Nothing for a URL that is not plain http to a loopback host with a port: the endpoint is the
// agent's own, never a remote server.
std::optional<metrics_url> parse_metrics_url(std::string_view text);

// The body of one GET of `url`; nothing, with `error` set, when the request failed or the
// answer was not 200. Waits at most about a second.
std::optional<std::string> fetch_metrics(const metrics_url& url, std::string& error);

} // namespace data_comm::console
