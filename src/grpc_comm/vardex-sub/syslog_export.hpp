#pragma once

#include "grpc_comm/vardex-sub/sub_options.hpp"

namespace data_comm {

// Sends every line of the subscription to the syslog socket until stopped by a signal or
// `options.count` lines were sent. Whenever the agent is unreachable or ends the stream it
// subscribes again every second, saying on standard error when it lost and regained the agent.
int run_syslog_export(const sub_options& options);

} // namespace data_comm
