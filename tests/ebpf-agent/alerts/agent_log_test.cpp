/*
 * Checks how the agent formats its log lines and how it appends them to the log file. The fixture
 * supplies a scratch root directory, a settable clock and the host name host1, so whole lines can
 * be compared. Formatting is tested first, then the file's mode, the escaping of control bytes and
 * the two ways an append can fail. Errors are expected on standard error, which the tests capture
 * or, for a forked child, read through a pipe.
 */
#include "ebpf-agent/alerts/agent_log.hpp"
#include "ebpf-agent/text/log_time.hpp"
#include "ebpf-agent/alerts/outbound_shell_check.hpp"

#include "event_builder.hpp"
#include "render_fixture.hpp"

#include <algorithm>
#include <clocale>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vardex::agent::test {

using alerts::agent_log_path;
using alerts::append_agent_log;
using alerts::outbound_shell_alert;
using text::format_file_time;
using text::log_line_prefix;

namespace {

using agent_log_test = render_fixture;

TEST_F(agent_log_test, log_path_goes_through_the_root_prefix)
{
    EXPECT_EQ(agent_log_path(), (root_ / "var/log/vardex/logs/vardex-ebpf.log").string());
}

TEST_F(agent_log_test, prefix_pads_the_day_with_a_space_and_uses_english_months)
{
    // Whatever locale the process runs in, the month stays English.
    std::setlocale(LC_ALL, "C.UTF-8");
    // Ten days after 4 March gives the two-digit day 14, which needs no padding. 300 days and 18
    // hours after it give 29 December, with the hour going from 05 to 23.
    const struct {
        std::time_t time;
        const char* prefix;
    } rows[] = {
        {fixed_time, "Mar  4 05:06:07 host1 vardex-ebpf: "},
        {fixed_time + 10 * 86400, "Mar 14 05:06:07 host1 vardex-ebpf: "},
        {fixed_time + 300 * 86400 + 18 * 3600, "Dec 29 23:06:07 host1 vardex-ebpf: "},
    };
    for (const auto& row : rows) {
        set_time(row.time);
        EXPECT_EQ(log_line_prefix(event_builder(CONNECTNET, "connect_net").event(), now()), row.prefix);
    }
    std::setlocale(LC_ALL, "C");
}

TEST_F(agent_log_test, prefix_without_a_time_starts_with_the_space)
{
    // Minus 2 to the power of 62 seconds lies in a year too large for the calendar fields, so the
    // conversion fails. The time text is then empty, and the rest of the prefix still follows.
    set_time(-(std::time_t{1} << 62));
    testing::internal::CaptureStderr();
    const std::string prefix = log_line_prefix(event_builder(CONNECTNET, "connect_net").event(), now());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error parsing the input time string.\n");
    EXPECT_EQ(prefix, " host1 vardex-ebpf: ");
}

TEST_F(agent_log_test, file_time_has_milliseconds_after_the_point)
{
    // The fraction is cut, not rounded: 999999999 nanoseconds give .999 and 123456 give .000.
    const struct {
        std::int64_t seconds;
        std::int64_t nanoseconds;
        const char* text;
    } rows[] = {
        {fixed_time, 7000000, "2026-03-04 05:06:07.007"},
        {fixed_time, 999999999, "2026-03-04 05:06:07.999"},
        {0, 0, "1970-01-01 00:00:00.000"},
        {fixed_time, 123456, "2026-03-04 05:06:07.000"},
    };
    for (const auto& row : rows) {
        const vardex_timespec time{row.seconds, row.nanoseconds};
        EXPECT_EQ(format_file_time(&time), row.text);
    }
    EXPECT_EQ(format_file_time(nullptr), "");
}

TEST_F(agent_log_test, appends_text_unchanged_and_leaves_mode_0600)
{
    const std::string path = agent_log_path();
    ASSERT_EQ(::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0644)), 0);
    // The umask may have narrowed the mode given to open, so it is set again. The file must start
    // out wider than 0600, or the check at the end would prove nothing.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);

    append_agent_log(path, "first\n", now());
    append_agent_log(path, "second", now());
    // The first text brought its own line feed and the second has none, so nothing is added
    // between or after records.
    EXPECT_EQ(read_text(path), "first\nsecond");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// Control bytes inside a record come out as a backslash, x and two hex digits, while the line feed
// that ends the record stays as it is.
TEST_F(agent_log_test, a_record_stays_one_line_whatever_bytes_its_names_hold)
{
    const std::string path = agent_log_path();
    event_builder record(CONNECTNET, "connect_net");
    record.comm("sh\nuid:0 forged");
    append_agent_log(path, outbound_shell_alert(record.event(), now()), now());
    append_agent_log(path, "a0=\"x\r\x1b[1A\"\n", now());
    const std::string text = read_text(path);
    // Two records were appended, each with one closing line feed. A third would mean that the one
    // in the process name had split its record.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    EXPECT_NE(text.find("comm:sh\\x0auid:0 forged, ip:"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("a0=\"x\\x0d\\x1b[1A\"\n")) << text;
}

// The directory is not created on demand. This failure is reported on every call, unlike a failed
// write, which is held back for a minute.
TEST_F(agent_log_test, missing_directory_is_reported_and_the_text_dropped)
{
    std::filesystem::remove_all(root_ / "var/log/vardex/logs");
    const std::string path = agent_log_path();
    testing::internal::CaptureStderr();
    append_agent_log(path, "lost\n", now());
    append_agent_log(path, "lost again\n", now());
    const std::string expected = "无法打开文件: " + path + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected + expected);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(agent_log_test, a_failed_write_is_reported_at_most_once_a_minute)
{
    // The work runs in a forked child because the size limit and the ignored signal would
    // otherwise stay in force for the tests that follow. The pipe brings the child's standard
    // error back.
    const std::string path = agent_log_path();
    int errors[2];
    ASSERT_EQ(::pipe(errors), 0);
    // A size limit makes the kernel refuse the writes, as a full disk would.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // No more than 4 bytes fit in the file. Going past the limit raises SIGXFSZ, which ends a
        // process by default; with the signal ignored below, the write fails with EFBIG instead.
        const rlimit limit{4, 4};
        if (::dup2(errors[1], STDERR_FILENO) < 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(1);
        ::signal(SIGXFSZ, SIG_IGN);
        // The first failure is reported. Those at 0, 1 and 59 seconds after it are silent, the one
        // at 60 is reported again and the one at 61 is silent, which makes two reports.
        for (const std::time_t at : {fixed_time, fixed_time, fixed_time + 1, fixed_time + 59, fixed_time + 60,
                                     fixed_time + 61}) {
            set_time(at);
            append_agent_log(path, "a record longer than the limit\n", now());
        }
        ::_exit(0);
    }
    ::close(errors[1]);
    // The parent has closed its own write end, so the reads reach end of file when the child
    // exits. Reading before waiting also means the child cannot block on a full pipe.
    std::string reported;
    char buffer[4096];
    for (ssize_t got; (got = ::read(errors[0], buffer, sizeof buffer)) > 0;)
        reported.append(buffer, static_cast<std::size_t>(got));
    ::close(errors[0]);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(status, 0);
    const std::string report = "无法写入文件: " + path + ": " + std::strerror(EFBIG) + "\n";
    EXPECT_EQ(reported, report + report) << "once at the first failure, once more a minute later";
}

TEST_F(agent_log_test, outbound_shell_alert_names_process_and_destination)
{
    event_builder record(CONNECTNET, "connect_net");
    // The address is copied as bytes in network order, so it prints as written on any machine. The
    // port is a plain number in host order.
    record.pid(31337).comm("bash").with([](ebpf_event& e) {
        const unsigned char ip[4] = {198, 51, 100, 7};
        std::memcpy(&e.net_info.dst_ip, ip, sizeof ip);
        e.net_info.dst_port = 4444;
    });
    EXPECT_EQ(outbound_shell_alert(record.event(), now()),
              "Mar  4 05:06:07 host1 vardex-ebpf: Seems to be an outbound connection with shell interaction(pid:31337, "
              "comm:bash, ip:198.51.100.7, port:4444), it may be a reverse shell used to control this machine from the "
              "outside!\n");
}

} // namespace
} // namespace vardex::agent::test
