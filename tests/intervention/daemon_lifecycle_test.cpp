/*
 * Checks how the daemon starts and stops: which work it still finishes after a signal, its exit
 * status, the order of its last log lines and what remains on disk. The tests wait for a log line
 * before they signal, so that the daemon is known to have reached the state in question. Order is
 * then checked by comparing line positions in the finished log.
 */
#include "daemon_fixture.hpp"

#include <sys/stat.h>

#include <csignal>

namespace vardex::intervention::testing {
namespace {

class daemon_lifecycle_test : public daemon_test {
protected:
    void SetUp() override
    {
        // The slow action sleeps one second, well within its timeout of five, so requests sent
        // after it have to queue.
        write_config("  action \"rec\" {\n    command = \"" + recorder() + "\"\n    regex = \"[0-9]+\"\n  }\n"
                     "  action \"slow\" {\n    command = \"" + write_script("slow.sh", "sleep 1\n") +
                     "\"\n    command_timeout = 5\n  }\n");
    }
};

TEST_F(daemon_lifecycle_test, commands_queued_before_sigterm_still_run)
{
    const auto daemon = start();
    send_datagram(socket_path(), "slow#");
    send_datagram(socket_path(), "rec#1");
    send_datagram(socket_path(), "rec#2");
    // Waits until the last request has been read; a signal sent earlier could overtake it.
    ASSERT_TRUE(log_shows("[iw] icmd.argument: 2")) << log();
    daemon->send_signal(SIGTERM);
    EXPECT_EQ(daemon->wait_exit(), 0);

    ASSERT_EQ(recorded_count(), 2);
    EXPECT_EQ(recorded(0).argument, "1");
    EXPECT_EQ(recorded(1).argument, "2");
    const std::string text = log();
    const std::size_t shutting_down = line_index(text, "INFO  : intervention shutting down...");
    ASSERT_NE(shutting_down, std::string::npos) << text;
    // Shutdown is announced before the slow action completes, which proves that the signal arrived
    // while work was still pending.
    EXPECT_LT(shutting_down, line_index(text, "Action 'slow' with argument '' successfully executed")) << text;
    EXPECT_LT(line_index(text, "Action 'rec' with argument '2' successfully executed"),
              line_index(text, "DEBUG : threads finished"))
        << text;
    // The last "Logger shutdown" line is taken from the log itself, prefix included, so the check
    // does not need to know its time or pid.
    EXPECT_TRUE(text.ends_with("INFO  : intervention stopped\n" + lines_containing(text, "Logger shutdown").back() +
                               "\n"))
        << text;
    EXPECT_FALSE(file_exists(socket_path()));
}

TEST_F(daemon_lifecycle_test, sigint_stops_like_sigterm_and_the_log_is_private)
{
    const auto daemon = start();
    daemon->send_signal(SIGINT);
    EXPECT_EQ(daemon->wait_exit(), 0);
    const std::string text = log();
    for (const char* line : {"DEBUG : Registered signal found", "INFO  : intervention shutting down...",
                             "DEBUG : [iw] stopped.", "DEBUG : [pw] stopped.", "INFO  : intervention stopped"})
        EXPECT_NE(line_index(text, line), std::string::npos) << line;
    EXPECT_NE(text.find(" vardex-intervention "), std::string::npos);

    struct stat status{};
    ASSERT_EQ(stat(log_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(daemon_lifecycle_test, foreground_logs_to_standard_output_without_prefix)
{
    launch_options options;
    // No "-v" here, and start() is not used because it would add it.
    options.arguments = {"-c", config_path(), "-f"};
    daemon_process daemon(options, tree.path());
    const std::string out = tree / "daemon.stdout";
    ASSERT_TRUE(wait_for_text(out, "INFO  : intervention started\n"));
    send_datagram(socket_path(), "rec#5");
    ASSERT_TRUE(wait_for_text(out, "INFO  : Action 'rec' with argument '5' successfully executed\n"));
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait_exit(), 0);

    const std::string text = daemon.standard_output();
    // Matching from the very first character shows that no time or program name precedes the
    // level.
    EXPECT_TRUE(text.starts_with("INFO  : vardex-intervention starting (1.0)...\n")) << text;
    EXPECT_TRUE(text.ends_with("INFO  : intervention stopped\n")) << text;
    // The configuration still names a log file, but foreground mode must not create it.
    EXPECT_FALSE(file_exists(log_path()));
}

} // namespace
} // namespace vardex::intervention::testing
