#pragma once

#include "comm_api.pb.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace data_comm::console {

using wall_clock = std::chrono::system_clock;

// What the views need of one received message, taken from its fields once on the reader
// thread so that the screen's thread only counts and links. Values are kept as received:
// whoever draws them makes them safe for the terminal.
struct console_event {
    enum class kind {
        event,       // an agent event with fields
        loss,        // the service's announcement of lines this subscription missed
        shell_alert, // a line reporting a reverse shell in process `pid`
        text,        // any other line
    };
    kind what = kind::text;
    std::string event_name;
    uint32_t topic = 0; // the event type bit; 0 for names of no known type
    uint32_t pid = 0, tgid = 0, ppid = 0;
    std::string uid, comm, exe;
    std::string command_line; // argv of an exec
    std::string target;       // the file, or the address connected to
    uint64_t seq = 0;
    uint64_t lost = 0;
    std::string lost_cause;
    wall_clock::time_point received;
    // Seconds from the line's own timestamp to its receipt; none when it carries no timestamp.
    std::optional<std::chrono::seconds> lag;
};

console_event event_of(const Message& message, wall_clock::time_point received);

// "YYYYMMDD.HH:MM:SS" in local time, as the agent stamps its lines; none when malformed.
std::optional<wall_clock::time_point> parse_line_stamp(std::string_view stamp);

} // namespace data_comm::console
