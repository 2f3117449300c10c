/*
 * Runs the daemon against small shell scripts and judges it from outside, by its log and by the
 * files the recorder script leaves behind. A test writes a configuration, starts the daemon, sends
 * datagrams of the form name#argument and waits for a log line or file. Several tests rely on
 * datagrams being handled one after another in the order sent: they wait for a trace of the last
 * one and then expect those of the earlier ones.
 */
#include "daemon_fixture.hpp"

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace vardex::intervention::testing {
namespace {

// The regex accepts the short arguments the tests send, and also an empty one. The text in more
// goes in unchanged, so each option in it has to bring its own line end.
std::string action(const std::string& name, const std::string& command, const std::string& more = {})
{
    return "  action \"" + name + "\" {\n    command = \"" + command + "\"\n    regex = \"[a-z0-9]*\"\n" + more +
           "  }\n";
}

std::string run_prefix(const std::string& name, const std::string& argument)
{
    return "Action '" + name + "' with argument '" + argument + "'";
}

class daemon_actions_test : public daemon_test {};

TEST_F(daemon_actions_test, each_way_a_command_ends_is_reported_and_no_child_is_left_over)
{
    // The second line of ok.sh has no line end, to show that it is logged all the same. With exec
    // the sleep takes the place of the shell instead of becoming its child. A command_timeout of 0
    // means that the time is up at once, not that there is no limit.
    write_config(action("ok", write_script("ok.sh", "echo one\nprintf 'two'\n")) +
                 action("fails", write_script("fails.sh", "echo why >&2\nexit 3\n")) +
                 action("killed", write_script("killed.sh", "echo bye\nkill -KILL $$\n")) +
                 action("slow", write_script("slow.sh", "echo started\nexec sleep 30\n"), "    command_timeout = 1\n") +
                 action("instant", write_script("instant.sh", "exec sleep 30\n"), "    command_timeout = 0\n"));
    const auto daemon = start();
    for (const char* datagram : {"ok#a", "fails#b", "killed#c", "slow#d", "slow#e", "instant#f"})
        send_datagram(socket_path(), datagram);
    ASSERT_TRUE(log_shows(run_prefix("instant", "f") + " did not exit within timeout")) << log();

    // The outcome line comes before the command's output, although the output was produced
    // earlier, and followed_by pins that order.
    const struct {
        std::string line;
        std::string followed_by; // the next line in the log, when it matters
    } expected[] = {
        {"INFO  : " + run_prefix("ok", "a") + " successfully executed",
         "INFO  : " + run_prefix("ok", "a") + " printed to stdout: 'one'"},
        {"INFO  : " + run_prefix("ok", "a") + " printed to stdout: 'one'",
         "INFO  : " + run_prefix("ok", "a") + " printed to stdout: 'two'"},
        {"ERROR : " + run_prefix("fails", "b") + " did exit with value 3",
         "WARN  : " + run_prefix("fails", "b") + " printed to stderr: 'why'"},
        {"ERROR : " + run_prefix("killed", "c") + " did not exit",
         "INFO  : " + run_prefix("killed", "c") + " printed to stdout: 'bye'"},
        {"ERROR : " + run_prefix("slow", "d") + " did not exit within timeout",
         "INFO  : " + run_prefix("slow", "d") + " printed to stdout: 'started'"},
        {"ERROR : " + run_prefix("slow", "e") + " did not exit within timeout", ""},
    };
    const std::string text = log();
    for (const auto& e : expected) {
        SCOPED_TRACE(e.line);
        const std::size_t at = line_index(text, e.line);
        // Without this stop, npos + 1 would wrap round to 0 and be compared as if it were a real
        // line index.
        ASSERT_NE(at, std::string::npos) << text;
        if (!e.followed_by.empty()) {
            EXPECT_EQ(line_index(text, e.followed_by), at + 1) << text;
        }
    }
    // Counted while the daemon still runs, because its children pass to another parent once it
    // exits.
    EXPECT_EQ(zombie_children(daemon->pid()), 0);
    stop(*daemon);
}

// A command running as root gets a fixed PATH and the daemon's LANG, and none
// of what else the daemon was started with.
TEST_F(daemon_actions_test, a_command_starts_from_a_clean_environment)
{
    // "env --" prints its environment, one variable a line.
    write_config("  action \"env\" {\n    command = \"/usr/bin/env\"\n    regex = \"--\"\n  }\n");
    launch_options options;
    // LD_LIBRARY_PATH, IFS and HOME have to vanish, PATH has to be replaced, and LANG passes
    // through. That leaves two lines of output, the count checked below.
    options.environment = {"LANG=C.UTF-8", "LD_LIBRARY_PATH=/tmp/evil", "IFS=/", "HOME=/root/elsewhere",
                           "PATH=/tmp/evil:/usr/bin"};
    const auto daemon = start({}, options);
    send_datagram(socket_path(), "env#--");
    ASSERT_TRUE(log_shows(run_prefix("env", "--") + " successfully executed")) << log();
    // The success line is logged before the output, so the first wait alone does not show that the
    // output has arrived.
    ASSERT_TRUE(log_shows("printed to stdout: 'PATH=")) << log();
    stop(*daemon);
    EXPECT_EQ(lines_containing(log(), "printed to stdout").size(), 2u) << log();
    EXPECT_EQ(lines_containing(log(), "printed to stdout: 'PATH=/usr/sbin:/usr/bin:/sbin:/bin'").size(), 1u) << log();
    EXPECT_EQ(lines_containing(log(), "printed to stdout: 'LANG=C.UTF-8'").size(), 1u) << log();
}

TEST_F(daemon_actions_test, the_time_limit_ends_what_the_command_started_in_the_background_too)
{
    const std::string grandchild = tree / "grandchild";
    // The pid is written to a side file and then renamed, so the test does not read a half-written
    // number. Both sleeps, 25 and 20 seconds, outlast the limit of 2 seconds.
    write_config(action("spawner", write_script("spawner.sh", "( exec sleep 25 ) &\necho $! > " + grandchild +
                                                                    ".tmp\nmv " + grandchild + ".tmp " + grandchild +
                                                                    "\nsleep 20\n"),
                        "    command_timeout = 2\n"));
    const auto daemon = start();
    send_datagram(socket_path(), "spawner#a");
    ASSERT_TRUE(wait_for_text(grandchild, "\n")) << log();
    const pid_t pid = std::stoi(read_file(grandchild));
    // Polls until the process is in the expected state or 5 seconds have passed, and returns the
    // state it finds last. The name is compared as well, because the pid belongs to a shell until
    // exec turns it into sleep.
    const auto sleeps = [pid](bool expected) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (process_runs(pid, "sleep") != expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return process_runs(pid, "sleep");
    };
    // Rules out that the later check passes only because the sleep had not begun. The kill falls
    // about 2 seconds in and the last poll about 5 seconds later, well before the 25 seconds are
    // over.
    ASSERT_TRUE(sleeps(true)) << "the background child never started sleeping";
    ASSERT_TRUE(log_shows(run_prefix("spawner", "a") + " did not exit within timeout")) << log();
    // The kill is sent before that line is written; only the reaping by init may lag.
    EXPECT_FALSE(sleeps(false)) << "the background child outlived the time limit";
    stop(*daemon);
}

TEST_F(daemon_actions_test, arguments_are_checked_before_anything_runs)
{
    // The value 12a is whitelisted but fails the regex, and its log line shows that the regex is
    // tested first. The value 7 passes the regex and is then stopped by the whitelist. An action
    // without a regex accepts only an empty argument.
    write_config("  action \"ip\" {\n    command = \"" + recorder() +
                 "\"\n    regex = \"[0-9]+\"\n    whitelist = \"7\" \"12a\"\n  }\n"
                 "  action \"bare\" {\n    command = \"" + recorder() + "\"\n  }\n"
                 "  action \"broken\" {\n    command = \"" + recorder() + "\"\n    regex = \"[0-9]+\"\n  }\n");
    const auto daemon = start();
    for (const char* datagram : {"ip#12a", "ip#7", "nope#1", "bare#x", "IP#12", "bare#", "ip#12"})
        send_datagram(socket_path(), datagram);
    // The recorder writes working_directory last, so a slash in it means that run 1 is complete.
    // Of the seven datagrams only bare# and ip#12 get this far, as runs 0 and 1.
    ASSERT_TRUE(wait_for_text(tree / "runs/1/working_directory", "/")) << log();

    EXPECT_EQ(recorded_count(), 2);
    EXPECT_EQ(recorded(0).argument, "");
    EXPECT_EQ(recorded(1).argument, "12");
    ASSERT_TRUE(log_shows(run_prefix("ip", "12") + " successfully executed"));
    const std::string text = log();
    for (const std::string line : {
             "ERROR : Argument '12a' does not match regex '[0-9]+' for intervention 'ip'",
             "INFO  : Not running intervention 'ip', cause argument '7' is whitelisted",
             "ERROR : No action found with name 'nope'",
             "ERROR : Argument 'x' does not match regex '' for intervention 'bare'",
             "ERROR : No action found with name 'IP'",
         })
        EXPECT_NE(line_index(text, line), std::string::npos) << line << "\n" << text;
    stop(*daemon);
}

TEST_F(daemon_actions_test, commands_run_as_the_configured_group_and_user_in_the_root_directory)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "changing to nobody needs root";
    // The gid of nogroup is looked up because it differs between systems.
    const group* nogroup = getgrnam("nogroup");
    ASSERT_NE(nogroup, nullptr);
    const std::string nogroup_id = std::to_string(nogroup->gr_gid);
    write_config(action("both", recorder(), "    user = nobody\n    group = nogroup\n") +
                 action("user", recorder(), "    user = nobody\n") +
                 action("group", recorder(), "    group = nogroup\n") + action("daemon", recorder()));

    launch_options options;
    options.working_directory = tree.path();
    options.supplementary_groups = {0, 4, 27}; // the daemon's own, which commands must not keep
    const auto daemon = start({}, options);
    for (const char* datagram : {"both#a", "user#b", "group#c", "daemon#d"})
        send_datagram(socket_path(), datagram);
    ASSERT_TRUE(wait_for_text(tree / "runs/3/working_directory", "/")) << log();

    // The rows stand in the order the datagrams were sent, since the run number picks the row.
    // With only a user configured, the command also gets that user's own group, here nogroup.
    const struct {
        const char* what;
        std::string uid, gid, groups;
    } expected[] = {
        {"user and group", "65534", nogroup_id, nogroup_id},
        {"user only", "65534", nogroup_id, nogroup_id},
        {"group only", "0", nogroup_id, nogroup_id + " 0 4 27"},
        {"neither", "0", "0", "0 4 27"},
    };
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(expected[run].what);
        const recorded_run seen = recorded(run);
        EXPECT_EQ(seen.uid, expected[run].uid);
        EXPECT_EQ(seen.gid, expected[run].gid);
        EXPECT_EQ(seen.groups, expected[run].groups);
        EXPECT_EQ(seen.working_directory, "/");
        EXPECT_EQ(seen.argument_count, "1");
    }
    stop(*daemon);
}

TEST_F(daemon_actions_test, unit_test_mode_keeps_the_daemons_working_directory)
{
    write_config(action("rec", recorder()));
    launch_options options;
    options.working_directory = tree.path();
    const auto daemon = start({"-x"}, options);
    send_datagram(socket_path(), "rec#a");
    ASSERT_TRUE(wait_for_text(tree / "runs/0/working_directory", "/")) << log();
    EXPECT_EQ(recorded(0).working_directory, tree.path());
    stop(*daemon);
}

TEST_F(daemon_actions_test, failure_inside_the_child_is_logged_and_reported_as_status_1)
{
    const std::string command = write_script("gone.sh", "exit 0\n");
    write_config(action("gone", command));
    const auto daemon = start();
    // The script has to exist at start-up, when the command is checked, so it is removed only
    // afterwards. The exec then fails inside the child, which logs the reason and exits with 1.
    std::remove(command.c_str());
    send_datagram(socket_path(), "gone#a");
    ASSERT_TRUE(log_shows(run_prefix("gone", "a") + " did exit with value 1")) << log();
    const std::string text = log();
    // The child's line has to stand directly before the outcome line. If it is missing, npos + 1
    // wraps to 0, which does not match because start-up lines come first.
    EXPECT_EQ(line_index(text, "ERROR : Can not run action 'gone' with argument 'a': Can not exec '" + command +
                                   "': No such file or directory") +
                  1,
              line_index(text, run_prefix("gone", "a") + " did exit with value 1"))
        << text;
    stop(*daemon);
}

TEST_F(daemon_actions_test, output_beyond_a_pipe_buffer_does_not_stall_the_command)
{
    // The script writes 88894 digits and 20000 line ends, 108894 bytes, to each stream, more than
    // the 65536 a Linux pipe holds by default. Unless both pipes are read while it runs, it blocks
    // until the 20-second limit ends it.
    write_config(action("chatty", write_script("chatty.sh", "seq 1 20000\nseq 1 20000 >&2\n"),
                        "    command_timeout = 20\n"));
    const auto daemon = start();
    send_datagram(socket_path(), "chatty#a");
    // No action has this name; its error line shows that the run before it is over and logged.
    send_datagram(socket_path(), "done#");
    ASSERT_TRUE(log_shows("No action found with name 'done'")) << log();
    ASSERT_NE(log().find(run_prefix("chatty", "a") + " successfully executed"), std::string::npos);

    // Lines that straddle two reads come out as two messages, so compare the text as a whole.
    std::string numbers;
    // Line ends are left out, because a number split between two messages joins up again only if
    // nothing is put between the pieces.
    for (int i = 1; i <= 20000; ++i)
        numbers += std::to_string(i);
    const std::string text = log();
    const auto check_stream = [&](const std::string& level, const std::string& stream) {
        SCOPED_TRACE(stream);
        const std::string head = level + ": " + run_prefix("chatty", "a") + " printed to " + stream + ": '";
        std::string printed;
        for (const std::string& line : lines_containing(text, " printed to " + stream + ": '")) {
            const std::size_t at = line.find(head);
            ASSERT_NE(at, std::string::npos) << line;
            // Keeps what lies between the head and the closing quote, which the final - 1 removes.
            printed += line.substr(at + head.size(), line.size() - at - head.size() - 1);
        }
        EXPECT_EQ(printed, numbers);
    };
    check_stream("INFO  ", "stdout");
    check_stream("WARN  ", "stderr");
    stop(*daemon);
}

} // namespace
} // namespace vardex::intervention::testing
