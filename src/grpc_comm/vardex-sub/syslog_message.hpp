#pragma once

#include "comm_api.pb.h"

#include <optional>
#include <string>
#include <string_view>

namespace data_comm {

// The facility code for a syslog facility name (kern, user, ..., authpriv, local0..local7).
std::optional<int> syslog_facility(std::string_view name);

// What stays the same in every message of one sender.
struct syslog_origin {
    int facility = 10; // authpriv
    std::string hostname;
    std::string app_name = "vardex";
    int pid = 0;
};

// The local host name and this process, for messages with `facility`.
syslog_origin local_syslog_origin(int facility);

// One RFC 5424 message (severity info) for a received message: the event's local time as the
// message time (the time of sending when it carries none), the event name as MSGID and the
// message as `--json` prints it as MSG.
std::string syslog_message(const syslog_origin& origin, const Message& received);

} // namespace data_comm
