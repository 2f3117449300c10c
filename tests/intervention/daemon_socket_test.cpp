/*
 * Covers the daemon's socket from both ends: how the bytes of a datagram become a command's
 * argument, and how the socket file is created, protected and removed. Requests are compared with
 * what the recording command received and with what the log shows, since the two differ for
 * control bytes. The last test gives the daemon paths it cannot bind and follows its shutdown line
 * by line.
 */
#include "daemon_fixture.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>

namespace vardex::intervention::testing {
namespace {

constexpr std::size_t max_text = 16383;

class daemon_socket_test : public daemon_test {
protected:
    void SetUp() override
    {
        // A grouped pattern makes the matcher recurse per character: long arguments must not crash it.
        write_config("  action \"rec\" {\n    command = \"" + recorder() + "\"\n    regex = \"(\\s|\\S)*\"\n  }\n");
    }
};

TEST_F(daemon_socket_test, datagrams_are_decoded_at_the_first_separator)
{
    // The name and separator take 4 bytes, which leaves 16379 for the argument.
    const std::string longest = "rec#" + std::string(max_text - 4, 'a');
    const struct {
        const char* what;
        std::string datagram;
        std::string argument; // what the command receives
    } cases[] = {
        {"plain", "rec#1.2.3.4", "1.2.3.4"},
        {"empty argument", "rec#", ""},
        {"second separator belongs to the argument", "rec#a#b", "a#b"},
        {"text ends at a NUL", std::string("rec#ab\0cd", 9), "ab"},
        {"spaces stay one word", "rec#a b  c", "a b  c"},
        {"16383 bytes are kept whole", longest, longest.substr(4)},
    };
    const auto daemon = start();
    for (const auto& c : cases)
        send_datagram(socket_path(), c.datagram);
    // Runs are numbered from 0 in the order sent, so with six cases the wait is for runs/5.
    ASSERT_TRUE(wait_for_text(tree / ("runs/" + std::to_string(std::size(cases) - 1) + "/working_directory"), "/"))
        << log();
    ASSERT_EQ(recorded_count(), static_cast<int>(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const recorded_run run = recorded(static_cast<int>(i));
        EXPECT_EQ(run.argument, cases[i].argument);
        // Exactly one argument each time: blanks do not split it, and an empty one is still
        // passed.
        EXPECT_EQ(run.argument_count, "1");
    }
    const std::string text = log();
    EXPECT_NE(text.find("WARN  : [iw] Recv buffer to short: 16383/16384\n"), std::string::npos);
    EXPECT_NE(text.find("INFO  : [iw] icmd.argument: a#b\n"), std::string::npos);
    // The name length excludes the separator: "rec" is 3.
    EXPECT_EQ(lines_containing(text, "[iw] len_name: 3").size(), std::size(cases));
    stop(*daemon);
}

TEST_F(daemon_socket_test, undecodable_datagrams_are_dropped_and_the_daemon_goes_on)
{
    const auto daemon = start();
    send_datagram(socket_path(), "no separator");
    send_datagram(socket_path(), "");
    // The NUL ends the text before the '#', so only "rec" is left and no separator is found.
    send_datagram(socket_path(), std::string("rec\0#x", 6));
    send_datagram(socket_path(), "rec#after");
    ASSERT_TRUE(wait_for_text(tree / "runs/0/working_directory", "/")) << log();
    // Run 0 belongs to the last request, so none of the three before it started a command.
    EXPECT_EQ(recorded(0).argument, "after");
    EXPECT_EQ(recorded_count(), 1);
    EXPECT_EQ(lines_containing(log(), "ERROR : [iw] Can not decode message: ").size(), 3u) << log();
    stop(*daemon);
}

TEST_F(daemon_socket_test, control_bytes_cannot_forge_log_lines)
{
    // The newline would start a line that looks like a genuine log entry if it were written out
    // raw.
    const std::string forged = "x\nMon Jan  1 00:00:00 2024 UTC vardex-intervention     1 INFO  : forged\r";
    const auto daemon = start();
    send_datagram(socket_path(), "rec#" + forged);
    ASSERT_TRUE(wait_for_text(log_path(), "successfully executed")) << log();
    ASSERT_TRUE(wait_for_text(tree / "runs/0/working_directory", "/"));
    // The command gets the bytes unchanged; only the log shows them escaped.
    EXPECT_EQ(recorded(0).argument, forged);
    const std::string text = log();
    // A forged line standing on its own would contain "forged" without the escaped newline before
    // it and make the counts differ.
    EXPECT_EQ(lines_containing(text, "forged").size(), lines_containing(text, "x\\x0aMon Jan").size());
    EXPECT_NE(text.find("[iw] icmd.argument: x\\x0aMon Jan  1"), std::string::npos) << text;
    EXPECT_NE(text.find("INFO  : forged\\x0d' successfully executed"), std::string::npos) << text;
    stop(*daemon);
}

TEST_F(daemon_socket_test, socket_is_private_replaces_a_stale_file_and_goes_at_shutdown)
{
    // An ordinary file at the socket's path would make bind fail with "Address already in use"
    // unless it is removed first.
    write_file(socket_path(), "left over", 0600);
    const auto daemon = start();
    EXPECT_NE(log().find("INFO  : File '" + socket_path() + "' successfully deleted.\n"), std::string::npos);
    struct stat status{};
    ASSERT_EQ(stat(socket_path().c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    // The mask 07777 also covers the setuid, setgid and sticky bits, so none of them may be set.
    EXPECT_EQ(status.st_mode & 07777, 0770u);
    EXPECT_EQ(status.st_uid, geteuid());

    stop(*daemon);
    EXPECT_FALSE(file_exists(socket_path()));
    EXPECT_NE(log().find("[iw] stopped."), std::string::npos);
}

TEST_F(daemon_socket_test, socket_failures_shut_down_in_order_with_status_1)
{
    // Fills the path up to 108 characters: a tree path of 24 plus the slash plus 83 times 's'.
    // sun_path has 108 bytes, so with the closing NUL only 107 characters fit.
    const std::string too_long = tree.path() + "/" + std::string(107 - tree.path().size(), 's');
    ASSERT_EQ(too_long.size(), 108u);
    const struct {
        const char* what;
        std::string path;
        std::string exception;
    } cases[] = {
        {"path too long", too_long, "ERROR : Thread Exception: Bind address to long: 108/107: "},
        {"bind fails", tree / "no/such/dir.sock",
         "ERROR : Thread Exception: Can not bind on '" + tree / "no/such/dir.sock" + "': No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh log, as line_index finds the first match and would otherwise
        // return the previous case's line.
        std::remove(log_path().c_str());
        // Written by hand because write_config puts in this tree's usual socket path.
        write_file(config_path(),
                   "intervention {\n  input_path = \"" + c.path + "\"\n  log_path = \"" + log_path() +
                       "\"\n  action a { command = \"/bin/true\" }\n}\n",
                   0600);
        launch_options options;
        options.arguments = {"-c", config_path()};
        // start() would wait for a socket that is never bound, so the process is launched
        // directly.
        daemon_process daemon(options, tree.path());
        EXPECT_EQ(daemon.wait_exit(), 1);
        const std::string text = log();
        const std::size_t exception = line_index(text, c.exception);
        ASSERT_NE(exception, std::string::npos) << text;
        // The four lines must follow each other directly, so the offsets 1 to 3 also rule out
        // other messages in between.
        EXPECT_EQ(line_index(text, "ERROR : Exiting due to thread exception!"), exception + 1) << text;
        EXPECT_EQ(line_index(text, "INFO  : intervention shutting down..."), exception + 2) << text;
        EXPECT_EQ(line_index(text, "INFO  : intervention stopped"), exception + 3) << text;
        EXPECT_FALSE(file_exists(c.path));
        // npos is the expected result here: a daemon without a socket must not report that it
        // started.
        EXPECT_EQ(line_index(text, "intervention started"), std::string::npos) << text;
    }
}

} // namespace
} // namespace vardex::intervention::testing
