#pragma once

#include "grpc_comm/vardex-console/metrics_fetch.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace data_comm::console {

enum class console_view { top, tree };

struct console_options {
    console_view view = console_view::top;
    std::string socket_path; // the agent's socket unless given
    uint32_t topics = 0;     // every event type unless given
    std::optional<metrics_url> metrics;
};

// Parses `vardex top|tree [options]`; on a mistake returns nothing and sets `error`.
// `default_socket` is the agent's socket path.
std::optional<console_options> parse_console_options(int argc, const char* const argv[],
                                                     const std::string& default_socket, std::string& error);

extern const char* const console_usage;

} // namespace data_comm::console
