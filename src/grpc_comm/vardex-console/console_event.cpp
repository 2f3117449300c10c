/*
 * Turns a message from the subscription into the console_event that the console works with. A loss
 * notice yields its count and cause, a message without fields keeps only its arrival time and
 * number, and any other is read field by field. Fields are matched by label, so their order does
 * not matter, and what depends on several of them (tgid, target, lag) is worked out after the
 * loop.
 */
#include "grpc_comm/vardex-console/console_event.hpp"

#include "grpc_comm/event_fields.hpp"
#include "grpc_comm/vardex-console/event_topic.hpp"

#include <charconv>
#include <ctime>

namespace data_comm::console {
namespace {

// The agent's line for a reverse shell it detected; its pid field names the shell's process.
constexpr std::string_view shell_alert_name = "reverse_shell";

// Reads the leading digits, so "123abc" gives 123; text without any, or a number too large for 32
// bits, gives 0.
uint32_t number(std::string_view text)
{
    uint32_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Comparing the end makes sure that all `count` characters were used: "7:" is refused where two
// are wanted. The caller must have checked that the range lies within the text.
bool digits_at(std::string_view text, std::size_t at, std::size_t count, int& value)
{
    const auto [end, failure] = std::from_chars(text.data() + at, text.data() + at + count, value);
    return failure == std::errc() && end == text.data() + at + count;
}

} // namespace

// Expects YYYYMMDD.HH:MM:SS in local time, which is 17 characters; the length check also keeps
// every digits_at() call below within the text.
std::optional<wall_clock::time_point> parse_line_stamp(std::string_view stamp)
{
    std::tm local{};
    if (stamp.size() != 17 || stamp[8] != '.' || stamp[11] != ':' || stamp[14] != ':')
        return std::nullopt;
    int year, month;
    if (!digits_at(stamp, 0, 4, year) || !digits_at(stamp, 4, 2, month) || !digits_at(stamp, 6, 2, local.tm_mday) ||
        !digits_at(stamp, 9, 2, local.tm_hour) || !digits_at(stamp, 12, 2, local.tm_min) ||
        !digits_at(stamp, 15, 2, local.tm_sec))
        return std::nullopt;
    // std::tm counts years from 1900 and months from 0, so year 2024 becomes 124 and March becomes
    // 2. The -1 lets mktime find out whether daylight saving time applies.
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_isdst = -1;
    const std::time_t time = std::mktime(&local);
    if (time == -1)
        return std::nullopt;
    return wall_clock::from_time_t(time);
}

console_event event_of(const Message& message, wall_clock::time_point received)
{
    console_event event;
    event.received = received;
    event.seq = message.seq();
    if (message.has_lost()) {
        event.what = console_event::kind::loss;
        event.lost = message.lost().count();
        event.lost_cause = message.lost().cause();
        return event;
    }
    // Lines without fields (the kernel module's) may quote any text: they never mark a process.
    if (message.fields().empty())
        return event;
    event.what = console_event::kind::event;
    std::string_view stamp, filename, dst_ip, dst_port;
    for (const EventField& field : message.fields()) {
        const std::string_view label = field.label(), value = field.value();
        if (label == "event_name")
            event.event_name = value;
        else if (label == "pid")
            event.pid = number(value);
        else if (label == "tgid")
            event.tgid = number(value);
        else if (label == "ppid")
            event.ppid = number(value);
        else if (label == "uid")
            event.uid = value;
        else if (label == "comm")
            event.comm = value;
        else if (label == "exe")
            event.exe = value;
        else if (label == "argv")
            event.command_line = value;
        else if (label == "filename")
            filename = value;
        else if (label == "dst_ip")
            dst_ip = value;
        else if (label == "dst_port")
            dst_port = value;
        else if (label == "timestamp")
            stamp = value;
    }
    // An alert leaves here with its pid as sent and without topic, target or lag.
    if (event.event_name == shell_alert_name) {
        event.what = console_event::kind::shell_alert;
        return event;
    }
    // A tgid that is absent or unreadable is 0, and the pid then stands in for it.
    if (event.tgid == 0)
        event.tgid = event.pid;
    event.topic = topic_of_event(event.event_name);
    // A destination address takes precedence over a file name as the target.
    if (!dst_ip.empty())
        event.target = data_comm::address_and_port(dst_ip, dst_port);
    else
        event.target = filename;
    // Lines come in runs with the same second's stamp: mktime once per second, not per line.
    thread_local std::string last_stamp;
    thread_local std::optional<wall_clock::time_point> last_time;
    // A stamp that failed to parse is remembered as well, so its repeats are not parsed again and
    // get no lag.
    if (stamp != last_stamp) {
        last_stamp = stamp;
        last_time = parse_line_stamp(stamp);
    }
    // Cut to whole seconds: a line stamped 10:00:03 and received at 10:00:05.9 has a lag of 2.
    if (last_time)
        event.lag = std::chrono::duration_cast<std::chrono::seconds>(received - *last_time);
    return event;
}

} // namespace data_comm::console
