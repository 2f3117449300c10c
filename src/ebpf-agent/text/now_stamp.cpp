/*
 * Formats a local time with zero-padded, fixed-width fields, which lets syslog_time split the
 * stamp by digit counts.
 */
#include "ebpf-agent/text/now_stamp.hpp"

#include <cstdio>
#include <ctime>

namespace vardex::agent::text {

std::string now_stamp(std::time_t now)
{
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr)
        return {};
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0.
    std::snprintf(text, sizeof text, "%04d%02d%02d.%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

} // namespace vardex::agent::text
