// What `vardex top` counts and how it reads its options, without a terminal.
#include "ebpf-kernel/ebpf_types.h"
#include "event_message.hpp"
#include "grpc_comm/vardex-console/console_event.hpp"
#include "grpc_comm/vardex-console/console_options.hpp"
#include "grpc_comm/vardex-console/event_topic.hpp"
#include "grpc_comm/vardex-console/loss_metrics.hpp"
#include "grpc_comm/vardex-console/process_activity.hpp"
#include "grpc_comm/vardex-console/rate_history.hpp"
#include "grpc_comm/vardex-console/sparkline.hpp"
#include "grpc_comm/vardex-console/stream_health.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

namespace {

using namespace data_comm::console;
using data_comm::testing::event_message;
using data_comm::testing::plain_message;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The clock's epoch serves as a fixed origin. Tests pass times as offsets from it, so none of them
// sleeps or reads the clock.
const steady::time_point start{};

// Several names can share one type, and a shared beginning does not decide it: createpipe_mknod
// counts as CREATEFILE while createpipe has a type of its own. Unknown and empty names give 0.
TEST(event_topic, names_map_to_the_type_they_are_published_under)
{
    const struct {
        const char* name;
        uint32_t topic;
    } rows[] = {
        {"createprocess_fork", CREATPROCESS},  {"createprocess_exec", CREATPROCESS},
        {"destoryprocess_exit", DESTROYPROCESS}, {"execve_cmd", EXECCMD},
        {"createfile", CREATEFILE},           {"createfolder", CREATEFILE},
        {"createpipe_mknod", CREATEFILE},     {"createpipe", CREATEPIPE},
        {"delfolder", DELFILE},               {"setfileattr", SETFILEATTR},
        {"removexattr", SETFILEATTR},         {"writefile", WRITEFILE},
        {"readfile", READFILE},               {"getprocessattr_uid", GETPROCESSATTR},
        {"setprocessattr", SETPROCESSATTR},   {"callapi", CALLAPI},
        {"port_accessed", ACCESSPORT},        {"connect_net", CONNECTNET},
        {"no_such_event", 0},                 {"", 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(topic_of_event(row.name), row.topic) << row.name;
}

// The exec message gives each field a different value, such as pid 8 against tgid 7 and exe
// against filename, so that a mix-up between two of them shows.
TEST(console_event, takes_what_the_views_need_from_the_fields)
{
    data_comm::Message exec = event_message({{"timestamp", "20261215.13:01:02"}, {"event_name", "execve_cmd"},
                                             {"exe", "/usr/bin/bash"}, {"pid", "8"}, {"tgid", "7"}, {"uid", "0"},
                                             {"comm", "bash"}, {"ppid", "1"}, {"filename", "/usr/bin/ls"},
                                             {"argv", "ls -l /tmp"}});
    exec.set_seq(12);
    std::tm stamp{};
    // December is month 11, and tm_isdst of -1 lets mktime work out daylight saving. The result is
    // 13:01:05 local time, so the line's stamp has to be read as local time too for the lag to be
    // right.
    stamp.tm_year = 2026 - 1900, stamp.tm_mon = 11, stamp.tm_mday = 15, stamp.tm_hour = 13, stamp.tm_min = 1;
    stamp.tm_sec = 5, stamp.tm_isdst = -1;
    const auto received = wall_clock::from_time_t(std::mktime(&stamp));

    const console_event event = event_of(exec, received);
    EXPECT_EQ(event.what, console_event::kind::event);
    EXPECT_EQ(event.topic, static_cast<uint32_t>(EXECCMD));
    EXPECT_EQ(event.pid, 8u);
    EXPECT_EQ(event.tgid, 7u) << "a thread's event belongs to its process";
    EXPECT_EQ(event.ppid, 1u);
    EXPECT_EQ(event.command_line, "ls -l /tmp");
    EXPECT_EQ(event.target, "/usr/bin/ls");
    EXPECT_EQ(event.seq, 12u);
    ASSERT_TRUE(event.lag.has_value());
    // Received at 13:01:05 and stamped 13:01:02.
    EXPECT_EQ(*event.lag, seconds(3));

    const console_event connect = event_of(
        event_message({{"event_name", "connect_net"}, {"pid", "9"}, {"dst_ip", "10.0.0.1"}, {"dst_port", "443"}}),
        received);
    EXPECT_EQ(connect.target, "10.0.0.1:443");
    const console_event connect6 = event_of(
        event_message({{"event_name", "connect_net"}, {"pid", "9"}, {"dst_ip", "::1"}, {"dst_port", "443"}}), received);
    // The brackets keep the port apart from the colons of the address.
    EXPECT_EQ(connect6.target, "[::1]:443");
    EXPECT_EQ(connect.tgid, 9u) << "no tgid field: the pid stands for it";
    EXPECT_FALSE(connect.lag.has_value()) << "no timestamp, no lag";
}

// The kind has to come from the message's structure: the lost part for a loss, the event_name
// field for an alert.
TEST(console_event, tells_losses_alerts_and_other_lines_apart)
{
    // No text is set, so the count and the cause can only come from the lost part.
    data_comm::Message loss;
    loss.mutable_lost()->set_count(40);
    loss.mutable_lost()->set_cause("queue_full");
    const console_event lost = event_of(loss, {});
    EXPECT_EQ(lost.what, console_event::kind::loss);
    EXPECT_EQ(lost.lost, 40u);
    EXPECT_EQ(lost.lost_cause, "queue_full");

    const console_event alert = event_of(
        event_message({{"timestamp", "20261215.13:01:02"}, {"event_name", "reverse_shell"}, {"pid", "4242"},
                       {"comm", "sh"}, {"dst_ip", "192.0.2.1"}, {"dst_port", "4444"}}),
        {});
    EXPECT_EQ(alert.what, console_event::kind::shell_alert);
    EXPECT_EQ(alert.pid, 4242u);

    // Text alone marks nothing: the kernel module's lines and any field's value may quote it.
    for (const data_comm::Message& quoting :
         {plain_message("event_name:reverse_shell pid:1"),
          event_message({{"event_name", "execve_cmd"}, {"pid", "7"}, {"argv", "echo event_name:reverse_shell pid:1"}})})
        EXPECT_NE(event_of(quoting, {}).what, console_event::kind::shell_alert) << quoting.text();
}

// The rejected rows are an empty text, a space for the dot, missing seconds, a letter among the
// digits and a trailing space; the last shows that the whole text must match.
TEST(line_stamp, reads_only_the_agents_format)
{
    for (const char* bad : {"", "20261215 13:01:02", "20261215.13:01", "2026121x.13:01:02", "20261215.13:01:02 "})
        EXPECT_FALSE(parse_line_stamp(bad).has_value()) << bad;
    EXPECT_TRUE(parse_line_stamp("20261215.13:01:02").has_value());
}

// Events gather in the current second and become a rate once that second is over. Both count and
// advance can move the time on, so a later event closes the earlier seconds by itself.
TEST(rate_history, counts_each_second_by_topic_and_keeps_the_last_minute)
{
    rate_history rates(start);
    // Five events between 0 and 400 ms, all within the first second.
    for (int i = 0; i < 5; ++i)
        rates.count(EXECCMD, start + milliseconds(100 * i));
    rates.count(CONNECTNET, start + milliseconds(900));
    rates.advance(start + milliseconds(999));
    EXPECT_EQ(rates.per_second(rate_history::slot_of(EXECCMD)), 0u) << "the first second has not ended";

    rates.count(EXECCMD, start + milliseconds(1500));
    // The event at 1500 ms has ended the first second without a call to advance. It belongs to the
    // second still running, so the rate remains 5 and not 6.
    EXPECT_EQ(rates.per_second(rate_history::slot_of(EXECCMD)), 5u);
    EXPECT_EQ(rates.per_second(rate_history::slot_of(CONNECTNET)), 1u);

    // Two silent seconds, then the rate falls to nothing and the history shows 5, 1, 0, 0.
    rates.advance(start + milliseconds(4200));
    // At 4.2 s the seconds 0 to 3 have ended. The rate is that of second 3, which was silent.
    EXPECT_EQ(rates.per_second(rate_history::slot_of(EXECCMD)), 0u);
    const std::vector<uint64_t> history = rates.history(rate_history::slot_of(EXECCMD));
    // The history has its full length from the start, with the newest second last.
    ASSERT_EQ(history.size(), rate_history::seconds);
    EXPECT_EQ(std::vector<uint64_t>(history.end() - 4, history.end()), (std::vector<uint64_t>{5, 1, 0, 0}));

    // The jump is far longer than the history, so every old count must be gone and not just
    // shifted or wrapped around.
    rates.count(0, start + seconds(600));
    rates.advance(start + seconds(601));
    const std::vector<uint64_t> later = rates.history(rate_history::slot_of(EXECCMD));
    EXPECT_EQ(std::count(later.begin(), later.end(), 0u), static_cast<long>(rate_history::seconds))
        << "ten silent minutes clear the whole minute of history";
    // Topic 0 has a slot of its own, and the second that began at 600 s has just ended with one
    // line in it.
    EXPECT_EQ(rates.per_second(rate_history::slot_of(0)), 1u) << "lines of no type count as other";
}

// Heights are eighths of the largest value drawn: with 8 as the largest, 1 gives the lowest block,
// 4 the half block and 8 the full one. Zeros are blank, and a row of zeros must not divide by its
// largest value.
TEST(sparkline, scales_to_the_largest_value_and_keeps_the_newest)
{
    const struct {
        const char* what;
        std::vector<uint64_t> values;
        std::size_t width;
        std::string shown;
    } rows[] = {
        {"silence draws blanks", {0, 0, 0}, 3, "   "},
        {"the largest is full", {1, 4, 8}, 3, "▁▄█"},
        {"a lone event is full", {0, 1}, 2, " █"},
        {"only the newest fit", {8, 8, 1, 8}, 2, "▁█"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(sparkline(row.values, row.width), row.shown) << row.what;
}

// Uses the pid as the tgid too, so each message counts for the process with that number.
data_comm::Message process_message(const char* pid, const char* comm, const char* argv, const char* filename = "")
{
    return event_message({{"event_name", "execve_cmd"}, {"pid", pid}, {"tgid", pid}, {"comm", comm},
                          {"argv", argv}, {"filename", filename}});
}

// Three processes with 3, 1 and 2 events are counted out of order, so that none of the expected
// orders matches the order of arrival.
TEST(process_activity, lists_the_busiest_matching_processes)
{
    process_activity activity(seconds(60));
    for (int i = 0; i < 3; ++i)
        activity.count(event_of(process_message("300", "cat", "cat /etc/shadow", "/etc/shadow"), {}), start);
    activity.count(event_of(process_message("100", "bash", "bash -i"), {}), start);
    for (int i = 0; i < 2; ++i)
        activity.count(event_of(process_message("200", "curl", "curl https://example.org"), {}), start);

    // Reduces the listed rows to their tgids, which makes order, filter and limit comparable in
    // one step.
    const auto tgids = [&](sort_column column, std::string_view filter, std::size_t limit) {
        std::vector<uint32_t> listed;
        for (const process_activity_row* row : activity.listed(column, filter, limit))
            listed.push_back(row->tgid);
        return listed;
    };
    // Sorting by events runs from the largest down, while pid and command run upwards: bash, cat
    // and curl give 100, 300, 200. The filter looks for a part of the text, and the limit keeps
    // the top of the sorted list.
    const struct {
        const char* what;
        sort_column column;
        const char* filter;
        std::size_t limit;
        std::vector<uint32_t> tgids;
    } rows[] = {
        {"most events first", sort_column::events, "", 10, {300, 200, 100}},
        {"cut to the room", sort_column::events, "", 2, {300, 200}},
        {"by pid", sort_column::pid, "", 10, {100, 200, 300}},
        {"by command", sort_column::command, "", 10, {100, 300, 200}},
        {"a path it touched", sort_column::events, "shadow", 10, {300}},
        {"its command line", sort_column::events, "example.org", 10, {200}},
        {"nothing matches", sort_column::events, "nothing", 10, {}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(tgids(row.column, row.filter, row.limit), row.tgids) << row.what;

    // Process 100 is seen again at 30 s. At 61 s it has been idle for 31 s and stays, while the
    // other two have been idle for 61 s, past the limit of 60.
    activity.count(event_of(process_message("100", "bash", "bash -i"), {}), start + seconds(30));
    activity.forget_idle(start + seconds(61));
    EXPECT_EQ(tgids(sort_column::pid, "", 10), (std::vector<uint32_t>{100})) << "the idle ones are forgotten";
}

// A loss adds to the lost count but not to received, so three lines and one loss give 3.
TEST(stream_health, follows_its_own_numbers_losses_and_lag)
{
    stream_health health;
    console_event line;
    line.what = console_event::kind::event;
    line.seq = 1;
    health.note(line);
    // Without a lag on the line there is no value at all, which is different from a lag of zero.
    EXPECT_FALSE(health.last_lag.has_value());

    console_event loss;
    loss.what = console_event::kind::loss;
    loss.lost = 40;
    loss.lost_cause = "queue_full";
    health.note(loss);
    // Numbers 2 to 41 are the 40 lines already reported as lost. The total must stay at 40: the
    // gap is not counted a second time.
    line.seq = 42;
    line.lag = seconds(3);
    health.note(line);
    line.seq = 43;
    line.lag = seconds(-1); // the agent's clock a little ahead
    health.note(line);

    EXPECT_EQ(health.received, 3u);
    EXPECT_EQ(health.last_seq, 43u);
    EXPECT_EQ(health.lost(), 40u);
    EXPECT_EQ(health.lost_by_cause.at("queue_full"), 40u);
    // The negative lag is raised to zero, and the maximum keeps the earlier 3 seconds.
    EXPECT_EQ(*health.last_lag, seconds(0));
    EXPECT_EQ(health.max_lag, seconds(3));
}

// Some lines are there to be passed over: comments, a metric whose name only begins like a
// counter, a value that is not entirely a number, and a counter of something other than loss.
TEST(loss_metrics, picks_the_loss_counters_from_an_exposition)
{
    const loss_metrics found = parse_loss_metrics(
        "# HELP vardex_events_lost_total Records the probes could not reserve (ring full), by ring\n"
        "# TYPE vardex_events_lost_total counter\n"
        "vardex_events_lost_total{ring=\"process\"} 12\n"
        "vardex_events_lost_total{ring=\"file\"} 0\n"
        "vardex_events_lost_total_other{ring=\"x\"} 5\n"
        "vardex_subscriber_lines_lost_total{cause=\"queue_full\"} 3.5e+01\n"
        "vardex_subscriber_lines_lost_total{host=\"a\",cause=\"cut_off\"} 2\n"
        "vardex_subscriber_lines_lost_total{cause=\"bad\"} NaNx\n"
        "vardex_lines_published_total{type=\"EXECCMD\"} 99\n");
    // Ring names keep the order of the text, and a counter at zero is still listed.
    EXPECT_EQ(found.rings, (std::vector<std::pair<std::string, double>>{{"process", 12}, {"file", 0}}));
    // 3.5e+01 is read as 35, and the cause is found although a host label stands before it.
    EXPECT_EQ(found.subscribers, (std::vector<std::pair<std::string, double>>{{"queue_full", 35}, {"cut_off", 2}}));
}

// Each refused row has a single mistake and the full message it must produce. The metrics rows
// vary one part of the URL at a time: a host off loopback, the https scheme, a missing port.
TEST(console_options, reads_views_and_refuses_mistakes)
{
    const struct {
        std::vector<const char*> argv;
        const char* error; // empty: accepted
    } rows[] = {
        {{"vardex", "top"}, ""},
        {{"vardex", "tree", "--socket", "/run/x.sock", "--topics", "EXECCMD,CREATPROCESS"}, ""},
        {{"vardex", "top", "--metrics", "http://127.0.0.1:9464/metrics"}, ""},
        {{"vardex", "top", "--metrics", "http://[::1]:9464"}, ""},
        {{"vardex", "top", "--metrics", "http://localhost:9464/metrics"}, ""},
        {{"vardex"}, "a view is required: top or tree"},
        {{"vardex", "list"}, "unknown view: list (top or tree)"},
        {{"vardex", "top", "--socket"}, "--socket needs a value"},
        {{"vardex", "top", "--topics", "NOSUCH"}, "invalid topics: NOSUCH"},
        {{"vardex", "top", "--topics", "0"}, "invalid topics: 0"},
        {{"vardex", "top", "--colour"}, "unknown argument: --colour"},
        {{"vardex", "tree", "--metrics", "http://127.0.0.1:9464/metrics"}, "--metrics goes with top only"},
        {{"vardex", "top", "--metrics", "http://192.0.2.1:9464/metrics"},
         "invalid metrics URL: http://192.0.2.1:9464/metrics (http://HOST:PORT[/PATH] on loopback)"},
        {{"vardex", "top", "--metrics", "https://127.0.0.1:9464/metrics"},
         "invalid metrics URL: https://127.0.0.1:9464/metrics (http://HOST:PORT[/PATH] on loopback)"},
        {{"vardex", "top", "--metrics", "http://127.0.0.1/metrics"},
         "invalid metrics URL: http://127.0.0.1/metrics (http://HOST:PORT[/PATH] on loopback)"},
    };
    for (const auto& row : rows) {
        std::string error;
        // These arrays have no null at the end, so the parser has to go by the count. The row
        // ending in --socket checks that it does not read past it for the value.
        const auto options =
            parse_console_options(static_cast<int>(row.argv.size()), row.argv.data(), "/default.sock", error);
        EXPECT_EQ(error, row.error) << row.argv.back();
        // Options and error text exclude each other: a result comes back exactly when no error is
        // expected.
        EXPECT_EQ(options.has_value(), *row.error == '\0') << row.argv.back();
    }

    std::string error;
    const char* tree[] = {"vardex", "tree", "--topics", "EXECCMD,CREATPROCESS"};
    const auto options = parse_console_options(4, tree, "/default.sock", error);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->view, console_view::tree);
    // No --socket was given, so the path passed as the default is used.
    EXPECT_EQ(options->socket_path, "/default.sock");
    // A list of topic names becomes one mask, with the bits of its names joined.
    EXPECT_EQ(options->topics, static_cast<uint32_t>(EXECCMD | CREATPROCESS));
    const char* top[] = {"vardex", "top", "--metrics", "http://[::1]:9464"};
    const auto with_metrics = parse_console_options(4, top, "/default.sock", error);
    ASSERT_TRUE(with_metrics && with_metrics->metrics);
    // The host comes without its brackets, and the missing path is filled in as /metrics.
    EXPECT_EQ(with_metrics->metrics->host, "::1");
    EXPECT_EQ(with_metrics->metrics->port, 9464);
    EXPECT_EQ(with_metrics->metrics->path, "/metrics");
}

} // namespace
