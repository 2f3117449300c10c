/*
 * Builds one RFC 5424 message from a received one: priority, version, time, host, application,
 * process id, event name and then the content as JSON. Values that do not fit a header field
 * become "-", and a timestamp that cannot be read gives way to the current time, so missing event
 * data does not hold a message back. The origin is gathered separately, so a caller can reuse it
 * for many messages.
 */
#include "grpc_comm/vardex-sub/syslog_message.hpp"

#include "grpc_comm/event_fields.hpp"
#include "grpc_comm/vardex-sub/json_line.hpp"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <utility>

namespace data_comm {
namespace {

constexpr int severity_info = 6;

constexpr std::array<std::pair<std::string_view, int>, 22> facilities = {{
    {"kern", 0},    {"user", 1},     {"mail", 2},     {"daemon", 3},   {"auth", 4},     {"syslog", 5},
    {"lpr", 6},     {"news", 7},     {"uucp", 8},     {"cron", 9},     {"authpriv", 10}, {"ftp", 11},
    {"local0", 16}, {"local1", 17},  {"local2", 18},  {"local3", 19},  {"local4", 20},  {"local5", 21},
    {"local6", 22}, {"local7", 23},  {"security", 4}, {"ntp", 12},
}};

// RFC 5424 header fields are printable US-ASCII without spaces, with a length limit; "-" otherwise.
std::string header_field(std::string_view value, std::size_t limit)
{
    if (value.empty() || value.size() > limit)
        return "-";
    // Where char is signed, bytes above 127 are negative and fail the first test; where it is
    // unsigned they fail the second.
    for (const char c : value)
        if (c < 33 || c > 126)
            return "-";
    return std::string(value);
}

// "YYYY-MM-DDTHH:MM:SS[.ffffff]+HH:MM" for a local broken-down time.
std::string rfc3339(const std::tm& local, long microseconds)
{
    char text[48];
    std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    if (microseconds >= 0)
        length += std::snprintf(text + length, sizeof text - length, ".%06ld", microseconds);
    // tm_gmtoff is in seconds: -12600 gives -210 minutes, then 210 / 60 and 210 % 60 print as
    // "-03:30". Dividing the negative value would put a second minus sign before the minutes.
    const long offset = local.tm_gmtoff / 60;
    const long magnitude = offset < 0 ? -offset : offset;
    std::snprintf(text + length, sizeof text - length, "%c%02ld:%02ld", offset < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    return text;
}

std::string time_of_sending()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    return rfc3339(local, now.tv_nsec / 1000);
}

// The value after "timestamp:" as the agent writes it: local "YYYYMMDD.HH:MM:SS".
std::optional<std::string> event_time(std::string_view stamp)
{
    std::tm local{};
    char dot = 0;
    int consumed = 0;
    const std::string text(stamp.substr(0, 17));
    // All 17 characters must be used: a stamp ending in "5x" still yields seven fields, but %n
    // then reports 16.
    if (stamp.size() < 17 ||
        std::sscanf(text.c_str(), "%4d%2d%2d%c%2d:%2d:%2d%n", &local.tm_year, &local.tm_mon, &local.tm_mday, &dot,
                    &local.tm_hour, &local.tm_min, &local.tm_sec, &consumed) != 7 ||
        dot != '.' || consumed != 17)
        return std::nullopt;
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    // -1 lets mktime work out daylight saving time and with it the tm_gmtoff that rfc3339 prints.
    local.tm_isdst = -1;
    const std::tm written = local;
    // mktime normalises out-of-range fields (month 13); such a stamp is no time.
    if (std::mktime(&local) == -1 || local.tm_year != written.tm_year || local.tm_mon != written.tm_mon ||
        local.tm_mday != written.tm_mday || local.tm_hour != written.tm_hour || local.tm_min != written.tm_min ||
        local.tm_sec != written.tm_sec)
        return std::nullopt;
    return rfc3339(local, -1);
}

} // namespace

std::optional<int> syslog_facility(std::string_view name)
{
    for (const auto& [known, code] : facilities)
        if (known == name)
            return code;
    return std::nullopt;
}

syslog_origin local_syslog_origin(int facility)
{
    syslog_origin origin;
    origin.facility = facility;
    // The last byte stays zero even when a long name is cut; on failure the empty hostname is sent
    // as "-".
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0)
        origin.hostname = host;
    origin.pid = static_cast<int>(getpid());
    return origin;
}

std::string syslog_message(const syslog_origin& origin, const Message& received)
{
    // Priority is facility times 8 plus severity: authpriv gives 10 * 8 + 6 = 86, so the message
    // starts with "<86>1 ".
    std::string message = "<" + std::to_string(origin.facility * 8 + severity_info) + ">1 ";
    message += event_time(field_value(received, "timestamp")).value_or(time_of_sending());
    message += ' ';
    message += header_field(origin.hostname, 255);
    message += ' ';
    message += header_field(origin.app_name, 48);
    message += ' ';
    message += std::to_string(origin.pid);
    message += ' ';
    message += header_field(field_value(received, "event_name"), 32);
    // The "-" fills the structured data field, which is not used.
    message += " - ";
    message += json_object(received);
    return message;
}

} // namespace data_comm
