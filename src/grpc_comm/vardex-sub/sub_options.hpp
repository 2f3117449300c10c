#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace data_comm {

struct sub_options {
    uint32_t topic = 0;
    bool json = false;
    uint64_t count = 0; // 0: until stopped
    bool syslog = false;
    std::string syslog_path; // empty: the system's /dev/log
    int facility = 10;       // authpriv
};

// Parses the command line; on a mistake returns nothing and sets `error`.
std::optional<sub_options> parse_sub_options(int argc, const char* const argv[], std::string& error);

extern const char* const sub_usage;

} // namespace data_comm
