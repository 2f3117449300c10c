#pragma once

#include "grpc_comm/vardex-sub/stop_flag.hpp"

#include <string_view>

namespace data_comm {

// Where the exported syslog messages go.
class syslog_sink {
public:
    virtual ~syslog_sink() = default;
    // Sends one message, retrying while the receiver is away until sent or `stop` is raised;
    // false when not sent.
    virtual bool send(std::string_view message, stop_flag& stop) = 0;
};

} // namespace data_comm
