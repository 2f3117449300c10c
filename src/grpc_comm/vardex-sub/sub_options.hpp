#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace data_comm {

enum class color_choice { automatic, always, never };

struct sub_options {
    uint32_t topic = 0;
    bool json = false;
    bool compact = false;
    color_choice color = color_choice::automatic;
    uint64_t count = 0; // 0: until stopped
    bool syslog = false;
    std::string syslog_path; // a local datagram socket; empty: the system's /dev/log
    std::string syslog_tcp_host; // set: a syslog daemon's TCP input instead of a local socket
    uint16_t syslog_tcp_port = 0;
    int facility = 10; // authpriv
};

// Whether --compact output is coloured: "always", "never", or on a terminal unless NO_COLOR
// is set and not empty (https://no-color.org).
bool use_color(color_choice choice, bool terminal, const char* no_color);

// Parses the command line; on a mistake returns nothing and sets `error`.
std::optional<sub_options> parse_sub_options(int argc, const char* const argv[], std::string& error);

extern const char* const sub_usage;

} // namespace data_comm
