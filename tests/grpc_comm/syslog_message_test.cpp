/*
 * Compares the syslog text built from a message, and the options parsed from a command line, with
 * tables of expected results. Messages come in two kinds, with event fields or as plain text; the
 * fields decide which time and event name the header gets, while the body is the message's JSON
 * object. Header times depend on the time zone of the process, so the tests that check them fix TZ
 * first.
 */
#include "grpc_comm/vardex-sub/json_line.hpp"
#include "grpc_comm/vardex-sub/sub_options.hpp"
#include "grpc_comm/vardex-sub/syslog_message.hpp"
#include "event_message.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

namespace {

using data_comm::testing::event_message;
using data_comm::testing::plain_message;

// Runs a test body in a fixed time zone and puts the previous one back.
class time_zone {
public:
    explicit time_zone(const char* zone)
    {
        // getenv points into the environment, which the setenv below may change, so the old value
        // is copied before it.
        if (const char* old = std::getenv("TZ"))
            previous_ = old;
        setenv("TZ", zone, 1);
        // The C library's local time functions may keep the zone they read earlier; tzset makes
        // them take up the new TZ.
        tzset();
    }
    ~time_zone()
    {
        if (previous_)
            setenv("TZ", previous_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Empty when TZ was not set at all, which differs from TZ set to an empty string; the
    // destructor then removes the variable.
    std::optional<std::string> previous_;
};

const data_comm::Message exec_line = event_message(
    {{"status", "succeed"}, {"timestamp", "20261215.13:01:02"}, {"event_name", "execve_cmd"}, {"exe", "/usr/bin/bash"},
     {"pid", "7"}, {"uid", "0"}, {"comm", "bash"}, {"filename", "/usr/bin/ls"}, {"argv", "ls -l /tmp"}});
const data_comm::Message port_line = event_message(
    {{"timestamp", "20260705.23:59:59"}, {"event_name", "port_accessed"}, {"accessed_port", "53"},
     {"src_ip", "1.2.3.4"}, {"protocol", "UDP"}});

data_comm::syslog_origin origin(int facility, std::string hostname)
{
    data_comm::syslog_origin o;
    o.facility = facility;
    o.hostname = std::move(hostname);
    o.pid = 42;
    return o;
}

// The number in angle brackets is facility * 8 + 6: 10 gives 86, 16 gives 134 and 4 gives 38. The
// event's timestamp is taken as local time with the offset in force on that date, so the same
// Central European zone yields +01:00 in December and +02:00 in July. POSIX zone strings count
// hours west of Greenwich as positive, which is why NST+3:30 comes out as -03:30.
TEST(syslog_message, event_time_event_name_and_json_body)
{
    const struct {
        const char* what;
        const char* zone;
        data_comm::syslog_origin origin;
        data_comm::Message line;
        std::string head;
    } cases[] = {
        {"authpriv info, UTC", "UTC0", origin(10, "host-1"), exec_line,
         "<86>1 2026-12-15T13:01:02+00:00 host-1 vardex 42 execve_cmd - "},
        {"winter time east of Greenwich", "CET-1CEST,M3.5.0,M10.5.0/3", origin(10, "h"), exec_line,
         "<86>1 2026-12-15T13:01:02+01:00 h vardex 42 execve_cmd - "},
        {"summer time, network line without status", "CET-1CEST,M3.5.0,M10.5.0/3", origin(16, "h"), port_line,
         "<134>1 2026-07-05T23:59:59+02:00 h vardex 42 port_accessed - "},
        {"west of Greenwich, half hours", "NST+3:30", origin(4, "h"), port_line,
         "<38>1 2026-07-05T23:59:59-03:30 h vardex 42 port_accessed - "},
        {"host name with a space is left out", "UTC0", origin(10, "my host"), port_line,
         "<86>1 2026-07-05T23:59:59+00:00 - vardex 42 port_accessed - "},
        {"event name that is no header field", "UTC0", origin(10, "h"),
         event_message({{"timestamp", "20260705.23:59:59"}, {"event_name", "\xc3\xa9t\xc3\xa9"}}),
         "<86>1 2026-07-05T23:59:59+00:00 h vardex 42 - - "},
        {"fields come from the agent, not from text shaped like them", "UTC0", origin(10, "h"),
         plain_message("timestamp:20260705.23:59:59 event_name:forged"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        time_zone zone(c.zone);
        // An empty head marks the line without event fields: it carries the time of sending, which
        // cannot be known beforehand, so only the missing event name and the start of the JSON
        // body are looked for.
        if (c.head.empty())
            EXPECT_TRUE(data_comm::syslog_message(c.origin, c.line).find(" - - {\"line\":") != std::string::npos);
        else
            EXPECT_EQ(data_comm::syslog_message(c.origin, c.line), c.head + data_comm::json_object(c.line));
    }
}

// A bad timestamp does not cost a line its event name: month 13, a dash in place of the dot or a
// bare x still give open. Plain text shaped like fields gives none.
TEST(syslog_message, lines_without_a_usable_event_time_carry_the_time_of_sending)
{
    time_zone zone("UTC0");
    // Six digits of fraction tell a time of sending from an event time, which is written in whole
    // seconds. The groups catch the event name and the body.
    const std::regex sending_time(R"(<86>1 \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00 h vardex 42 (\S+) - (.*))");
    const struct {
        data_comm::Message line;
        std::string msgid;
    } cases[] = {
        {plain_message("kernel module text"), "-"},
        {plain_message("timestamp:20261215.13:01:02 event_name:open"), "-"},
        {event_message({{"status", "succeed"}, {"timestamp", "x"}, {"event_name", "open"}}), "open"},
        {event_message({{"timestamp", "20261315.13:01:02"}, {"event_name", "open"}}), "open"},
        {event_message({{"timestamp", "20261215-13:01:02"}, {"event_name", "open"}}), "open"},
        {event_message({{"timestamp", "2026121"}}), "-"},
        {plain_message(""), "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.text());
        const std::string message = data_comm::syslog_message(origin(10, "h"), c.line);
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(message, parts, sending_time)) << message;
        EXPECT_EQ(parts[1], c.msgid);
        EXPECT_EQ(parts[2], data_comm::json_object(c.line));
    }
}

TEST(syslog_message, facility_names)
{
    EXPECT_EQ(data_comm::syslog_facility("authpriv"), 10);
    EXPECT_EQ(data_comm::syslog_facility("local7"), 23);
    // kern is 0, a valid facility, so an unknown name has to be told by an empty optional and not
    // by a number.
    EXPECT_EQ(data_comm::syslog_facility("kern"), 0);
    EXPECT_EQ(data_comm::syslog_facility("AUTHPRIV"), std::nullopt);
    EXPECT_EQ(data_comm::syslog_facility("local8"), std::nullopt);
}

TEST(sub_options, syslog_mode)
{
    const struct {
        const char* what;
        std::vector<const char*> arguments;
        bool accepted;
        std::string path;
        int facility;
        std::string error;
    } cases[] = {
        {"default socket and facility", {"--topic", "0", "--syslog"}, true, "", 10, ""},
        {"own socket", {"--syslog=/run/relay.sock", "--topic", "1"}, true, "/run/relay.sock", 10, ""},
        {"facility", {"--topic", "1", "--syslog", "--facility", "local3"}, true, "", 19, ""},
        {"empty path", {"--topic", "1", "--syslog="}, false, "", 0, "unknown argument: --syslog="},
        {"unknown facility", {"--topic", "1", "--syslog", "--facility", "nope"}, false, "", 0,
         "unknown syslog facility: nope"},
        {"facility without syslog", {"--topic", "1", "--facility", "user"}, false, "", 0,
         "--facility needs --syslog"},
        {"own socket as a target", {"--topic", "1", "--syslog-target", "unix:/run/vardex-export/log.sock"}, true,
         "/run/vardex-export/log.sock", 10, ""},
        {"path and target", {"--topic", "1", "--syslog=/a", "--syslog-target", "unix:/b"}, false, "", 0,
         "--syslog=PATH and --syslog-target do not go together"},
        {"tcp without a port", {"--topic", "1", "--syslog-target", "tcp:localhost"}, false, "", 0,
         "invalid syslog target: tcp:localhost"},
        {"port out of range", {"--topic", "1", "--syslog-target", "tcp:127.0.0.1:65536"}, false, "", 0,
         "invalid syslog target: tcp:127.0.0.1:65536"},
        {"other scheme", {"--topic", "1", "--syslog-target", "udp:127.0.0.1:514"}, false, "", 0,
         "invalid syslog target: udp:127.0.0.1:514"},
        {"json with syslog", {"--topic", "1", "--syslog", "--json"}, false, "", 0,
         "--json and --syslog do not go together (syslog messages carry JSON already)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The program name takes the first place, as in main. No null pointer ends the array, so
        // the count passed along is its only bound.
        std::vector<const char*> argv{"vardex-sub"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::string error;
        const auto options = data_comm::parse_sub_options(static_cast<int>(argv.size()), argv.data(), error);
        // A mismatch ends the test here, since the checks below read through options.
        ASSERT_EQ(options.has_value(), c.accepted) << error;
        if (!options) {
            EXPECT_EQ(error, c.error);
            continue;
        }
        EXPECT_TRUE(options->syslog);
        EXPECT_EQ(options->syslog_path, c.path);
        EXPECT_EQ(options->facility, c.facility);
    }

    // The host itself holds colons, so the port is what follows the last one, and the brackets
    // stay part of the host.
    const char* tcp[] = {"vardex-sub", "--topic", "1", "--syslog-target", "tcp:[::1]:6514"};
    std::string error;
    const auto options = data_comm::parse_sub_options(5, tcp, error);
    ASSERT_TRUE(options) << error;
    EXPECT_TRUE(options->syslog);
    EXPECT_EQ(options->syslog_tcp_host, "[::1]");
    EXPECT_EQ(options->syslog_tcp_port, 6514);
}

} // namespace
