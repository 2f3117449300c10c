/*
 * Formats times for alert prefixes and file timestamps. The prefix goes through now_stamp and is
 * parsed back, while file times are converted directly and carry milliseconds.
 */
#include "ebpf-agent/text/log_time.hpp"

#include "ebpf-agent/text/event_text.hpp"
#include "ebpf-agent/text/now_stamp.hpp"

#include <cstdio>
#include <ctime>

namespace vardex::agent::text {

namespace {

constexpr const char* month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The prefix time is the render stamp read back, so alert and line agree to the second.
std::string syslog_time(std::time_t now)
{
    const std::string stamp = now_stamp(now);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The widths split the unseparated date digits: 20240304.05:06:07 gives 2024, 3, 4 and then
    // the time, printed as "Mar  4 05:06:07". An empty stamp fails here too, and the month check
    // keeps the index into month_names within 0 to 11.
    if (std::sscanf(stamp.c_str(), "%4d%2d%2d.%2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second) != 6 ||
        month < 1 || month > 12) {
        std::fputs("Error parsing the input time string.\n", stderr);
        return {};
    }
    char text[64];
    std::snprintf(text, sizeof text, "%s %2d %02d:%02d:%02d", month_names[month - 1], day, hour, minute, second);
    return text;
}

} // namespace

// If the time cannot be formed, the prefix starts with the space and still carries the node name.
std::string log_line_prefix(const ebpf_event& event, std::time_t now)
{
    std::string prefix = syslog_time(now);
    prefix += ' ';
    prefix += field_text(event.nodename);
    prefix += " vardex-ebpf: ";
    return prefix;
}

std::string format_file_time(const vardex_timespec* time)
{
    if (time == nullptr)
        return {};
    const std::time_t seconds = static_cast<std::time_t>(time->tv_sec);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr)
        return {};
    char text[96];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S.", &local);
    // strftime returns the length without the NUL, so the milliseconds overwrite that NUL right
    // after the dot. The division truncates: 5000000 ns gives 005 and 999999999 ns gives 999.
    std::snprintf(text + length, sizeof text - length, "%03lld", static_cast<long long>(time->tv_nsec / 1000000));
    return text;
}

} // namespace vardex::agent::text
