// `vardex top` in a real terminal (tmux) against a real service.
#include "console_fixture.hpp"

#include "ebpf-kernel/ebpf_types.h"
#include "loopback_port.hpp"
#include "metrics/metrics.hpp"
#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using console_test::process_event;

class top_command : public console_test::console_view {
protected:
    // Publishes five events for three processes. By number they run bash, curl, cat, but by name
    // bash, cat, curl, so a test can tell the two sort orders apart.
    void publish_activity()
    {
        // Three equal events make bash the busiest process and give EXECCMD a count that differs
        // from the other types.
        for (int i = 0; i < 3; ++i)
            publish(EXECCMD, process_event("execve_cmd", "100", "1", "bash", {{"argv", "bash -i"}}));
        // This event and the next carry no argv, and the tests expect these processes to be shown
        // by a path such as /usr/bin/curl instead.
        publish(CONNECTNET, process_event("connect_net", "200", "100", "curl",
                                          {{"dst_ip", "192.0.2.7"}, {"dst_port", "443"}}));
        // The file name appears in no command, so a filter on "shadow" can match this process only
        // through what it read.
        publish(READFILE, process_event("readfile", "300", "100", "cat", {{"filename", "/etc/shadow"}}));
    }
};

TEST_F(top_command, lists_types_and_processes_filters_pauses_and_quits)
{
    // The view starts before anything is published, since it is expected to receive all five
    // events itself.
    const auto top = start_view({"top"});
    publish_activity();
    // The event of cat is published last, so its row is the one to wait for before looking at the
    // others.
    std::string screen = top->wait_for("[cat] /usr/bin/cat");
    EXPECT_NE(screen.find("[bash] bash -i"), std::string::npos) << screen;
    EXPECT_NE(screen.find("[curl] /usr/bin/curl"), std::string::npos) << screen;
    EXPECT_NE(screen.find("this view: received 5  last seq 5  lost 0"), std::string::npos) << screen;
    // The rate belongs to a span of one second and need not be on the same frame as the first
    // rows, so it gets a wait of its own.
    screen = top->wait_for("EXECCMD                3");
    EXPECT_NE(screen.find("EXECCMD                3"), std::string::npos) << "the last second's rate: " << screen;
    EXPECT_NE(screen.find("CONNECTNET             1"), std::string::npos) << screen;
    EXPECT_LT(screen.find("[bash]"), screen.find("[curl]")) << "the busiest process first: " << screen;

    top->send_keys({"p"});
    top->wait_for("PAUSED");
    publish(EXECCMD, process_event("execve_cmd", "400", "1", "late", {{"argv", "late --run"}}));
    // That something does not appear cannot be waited for, so the view gets a full second in which
    // it could wrongly redraw.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(top->screen().find("[late]"), std::string::npos) << "a paused view keeps its frame";
    top->send_keys({"p"});
    // The event sent during the pause must turn up after it, which brings the count from 5 to 6.
    screen = top->wait_for("[late] late --run");
    EXPECT_EQ(screen.find("PAUSED"), std::string::npos) << screen;
    EXPECT_NE(screen.find("received 6"), std::string::npos) << "nothing was lost while paused: " << screen;

    // The slash opens the filter, the word is typed literally, and Enter goes out as a key by
    // name.
    top->send_keys({"/"});
    top->send_text("shadow");
    top->send_keys({"Enter"});
    // Here the wait is for the row of bash to go away, which shows that the filter has taken
    // effect before the rest is checked.
    screen = top->wait_for("[bash]", false);
    EXPECT_NE(screen.find("filter: shadow"), std::string::npos) << screen;
    EXPECT_NE(screen.find("[cat] /usr/bin/cat"), std::string::npos) << "matched by the path it read: " << screen;
    EXPECT_EQ(screen.find("[curl]"), std::string::npos) << screen;

    top->send_keys({"q"});
    EXPECT_EQ(top->wait_exit(), 0);
    EXPECT_EQ(service_->subscription_count(), 0) << "it unsubscribed on the way out";
}

TEST_F(top_command, sorts_by_the_chosen_column)
{
    const auto top = start_view({"top"});
    publish_activity();
    top->wait_for("[cat]");
    // Each press of "s" moves on to the next column: first to pid, then to command. Waiting for
    // the heading keeps the checks from reading a frame in the old order.
    top->send_keys({"s"});
    const std::string screen = top->wait_for("(sorted by pid)");
    EXPECT_LT(screen.find("[bash]"), screen.find("[curl]")) << screen;
    EXPECT_LT(screen.find("[curl]"), screen.find("[cat]")) << "pids 100, 200, 300 in order: " << screen;
    top->send_keys({"s"});
    const std::string by_command = top->wait_for("(sorted by command)");
    // The order follows the names in brackets. By the text after them, "/usr/bin/cat" would come
    // before "bash -i", because a slash sorts before letters.
    EXPECT_LT(by_command.find("[bash]"), by_command.find("[cat]")) << by_command;
    EXPECT_LT(by_command.find("[cat]"), by_command.find("[curl]")) << by_command;
}

TEST_F(top_command, shows_the_agents_loss_counters_from_its_metrics_endpoint)
{
    // The agent's counters, served by the agent's own metrics code.
    vardex::metrics::counter("vardex_events_lost_total", "Records the probes could not reserve (ring full), by ring",
                             {{"ring", "process"}})
        .Increment(7);
    // The values 7 and 3 differ, so a mix-up of the two counters would show on the screen.
    vardex::metrics::counter("vardex_subscriber_lines_lost_total", "Lines that did not reach a subscriber, by cause",
                             {{"cause", "queue_full"}})
        .Increment(3);
    const int port = vardex::test::free_loopback_port();
    vardex::metrics::serve("127.0.0.1:" + std::to_string(port));
    // The endpoint has to be listening before the view starts; an ASSERT stops the test here, as
    // every check below depends on it.
    ASSERT_TRUE(vardex::test::wait_listening(port));

    const auto top = start_view({"top", "--metrics", "http://127.0.0.1:" + std::to_string(port) + "/metrics"});
    publish(EXECCMD, process_event("execve_cmd", "100", "1", "bash", {{"argv", "bash -i"}}));
    top->wait_for("[bash] bash -i");
    const std::string screen = top->wait_for("lost in rings:  process 7");
    EXPECT_NE(screen.find("lost in rings:  process 7"), std::string::npos) << screen;
    EXPECT_NE(screen.find("lost by all subscribers:  queue_full 3"), std::string::npos) << screen;
    // The view's own line still says lost 0: it counts what this view received, while the 3 above
    // comes from the agent's counter for all subscribers.
    EXPECT_NE(screen.find("received 1  last seq 1  lost 0"), std::string::npos) << screen;
    EXPECT_NE(screen.find("lag "), std::string::npos) << "the line carries a timestamp: " << screen;
}

TEST_F(top_command, says_when_the_metrics_endpoint_does_not_answer)
{
    // Nothing is served on this port, so the connection is refused at once and the view has to say
    // so instead of showing counters.
    const int port = vardex::test::free_loopback_port();
    const auto top = start_view({"top", "--metrics", "http://127.0.0.1:" + std::to_string(port) + "/metrics"});
    const std::string screen = top->wait_for("metrics: cannot connect: Connection refused");
    EXPECT_NE(screen.find("metrics: cannot connect: Connection refused"), std::string::npos) << screen;
}

TEST_F(top_command, redraws_at_a_new_size_and_asks_for_the_minimum)
{
    const auto top = start_view({"top"});
    publish_activity();
    top->wait_for("[cat]");
    top->resize(120, 40);
    std::vector<std::string> rows;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Two things must have happened: tmux has 40 rows, and the program has redrawn with its key
    // line on the last one. The size is compared first, so back() is not called on an empty list.
    do
        rows = top->lines();
    while ((rows.size() != 40 || rows.back().find("q quit") == std::string::npos) &&
           std::chrono::steady_clock::now() < end);
    // An ASSERT, because the next line reads the last row and needs the list to be filled.
    ASSERT_EQ(rows.size(), 40u);
    EXPECT_NE(rows.back().find("q quit  p pause"), std::string::npos) << "the key line moved to the new last row";

    // 70x20 is below the minimum of 80x24 in both directions, and the message is expected to
    // replace the whole view.
    top->resize(70, 20);
    std::string screen = top->wait_for("terminal too small: 70x20, at least 80x24");
    EXPECT_NE(screen.find("terminal too small: 70x20, at least 80x24"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("[bash]"), std::string::npos) << "nothing else is drawn: " << screen;

    // No event is published after the window grows again, so the row of bash can come back only if
    // the view kept its data while it showed the message.
    top->resize(100, 30);
    screen = top->wait_for("[bash]");
    EXPECT_NE(screen.find("[bash] bash -i"), std::string::npos) << screen;
}

TEST_F(top_command, shows_escape_sequences_in_event_text_as_codes)
{
    const auto top = start_view({"top"});
    // The argument holds a sequence that clears the screen, one that sets the window title, and
    // U+009B, the single-character form of ESC [, as its two UTF-8 bytes. The literal is split
    // before "31m" because a hex escape takes in every hex digit that follows it.
    publish(EXECCMD, process_event("execve_cmd", "100", "1", "bash",
                                   {{"argv", "evil \x1b[2J\x1b]0;pwned\x07 \xc2\x9b" "31m end"}}));
    const std::string screen = top->wait_for("evil \\x1b[2J\\x1b]0;pwned\\x07 \\u009b31m end");
    EXPECT_NE(screen.find("evil \\x1b[2J\\x1b]0;pwned\\x07 \\u009b31m end"), std::string::npos) << screen;
    EXPECT_NE(screen.find("vardex top"), std::string::npos) << "the screen was not cleared: " << screen;
}

// A local user without rights starting the view: the socket is root's (no vardex group here).
TEST_F(top_command, tells_nobody_why_it_cannot_subscribe_instead_of_showing_a_blank_screen)
{
    // Let nobody walk to the socket, so only the socket's own mode stands in the way.
    for (const std::string& directory : {root_, root_ + "/var", root_ + "/var/run"})
        ASSERT_EQ(chmod(directory.c_str(), 0755), 0);
    const std::string socket = data_comm::server_socket_path();
    // setpriv changes the user and group to 65534 and drops the extra groups before it runs the
    // view. Dropping to another user this way needs a test that runs as root.
    console_test::tmux_session session(root_,
                                       {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                        VARDEX_CONSOLE_PROGRAM, "top", "--socket", socket},
                                       100, 30);
    EXPECT_EQ(session.wait_exit(), 1);
    const std::string screen = session.screen();
    // The fixed words alone take 86 columns, so a longer socket path makes the message wrap at
    // 100. The search still works because screen() joins wrapped lines.
    EXPECT_NE(screen.find("vardex: permission denied on " + socket +
                          ": only root and members of the group vardex may subscribe"),
              std::string::npos)
        << screen;
    EXPECT_EQ(service_->subscription_count(), 0);
}

} // namespace

namespace {

// Runs the program without tmux, with its output captured instead of shown on a terminal. The rows
// cover three statuses: 0 for help, 2 for arguments it refuses, and 1 for a valid command line
// that it cannot carry out here.
TEST(vardex_command_line, explains_its_usage_and_refuses_what_it_cannot_run)
{
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string output_start, errors_start;
    } rows[] = {
        {{"--help"}, 0, "Usage: vardex top [--socket PATH]", ""},
        {{}, 2, "", "vardex: a view is required: top or tree\nUsage: vardex top"},
        {{"top", "--topics", "NOSUCH"}, 2, "", "vardex: invalid topics: NOSUCH\nUsage:"},
        {{"top", "--socket", "bad\x1b[2Jname", "--bogus"}, 2, "", "vardex: unknown argument: --bogus\n"},
        {{"\x1b]0;x"}, 2, "", "vardex: unknown view: \\x1b]0;x (top or tree)\n"},
        {{"top", "--socket", "/nonexistent.sock"}, 1, "", "vardex: the views need a terminal on standard input and output\n"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> command{VARDEX_CONSOLE_PROGRAM};
        command.insert(command.end(), row.arguments.begin(), row.arguments.end());
        vardex::test::child_process vardex(command);
        const std::string output = vardex.read_all_output();
        const std::string errors = vardex.read_all_errors();
        EXPECT_EQ(vardex.wait(), row.status) << errors;
        // Only the start is compared, so the rest of the usage text can change without touching
        // the table.
        EXPECT_EQ(output.substr(0, row.output_start.size()), row.output_start) << output;
        EXPECT_EQ(errors.substr(0, row.errors_start.size()), row.errors_start) << errors;
        // An empty expected start matches any text, so this check is what makes a row without an
        // expected error fail when something is printed there.
        EXPECT_EQ(errors.empty(), row.errors_start.empty()) << errors;
    }
}

} // namespace
