// `vardex tree` in a real terminal (tmux) against a real service.
#include "console_fixture.hpp"

#include "ebpf-kernel/ebpf_types.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using console_test::process_event;
using console_test::shell_alert_line;

// Holds the process script and the row parser that the tests share. The expected rows are written
// out with their pids and counts, so a change to the script has to be carried into those tables.
class tree_command : public console_test::console_view {
protected:
    // bash runs sh, which runs sleep; cron runs on its own. Fork records describe the parent.
    void publish_script()
    {
        // The two numbers are the process and its parent. Processes 50 and 100 both name parent 1,
        // which has no record here, so they stand at the top level, while 101 goes under 100 and
        // 102 under 101.
        publish(EXECCMD, process_event("execve_cmd", "50", "1", "cron", {{"argv", "cron -f"}}));
        publish(EXECCMD, process_event("execve_cmd", "100", "1", "bash", {{"argv", "bash -i"}}));
        publish(CREATPROCESS, process_event("createprocess_fork", "100", "1", "bash"));
        publish(EXECCMD, process_event("execve_cmd", "101", "100", "sh", {{"argv", "sh -c sleep 30"}}));
        publish(CREATPROCESS, process_event("createprocess_fork", "101", "100", "sh"));
        publish(EXECCMD, process_event("execve_cmd", "102", "101", "sleep", {{"argv", "sleep 30"}}));
        // This read gives row 102 the 1 in its first count column, and the connection below gives
        // row 101 the 1 in its second.
        publish(READFILE, process_event("readfile", "102", "101", "sleep", {{"filename", "/etc/ld.so.cache"}}));
        publish(CONNECTNET, process_event("connect_net", "101", "100", "sh",
                                          {{"dst_ip", "192.0.2.1"}, {"dst_port", "4444"}}));
    }

    // The rows of the process list (below the two heading rows) that are not blank.
    static std::vector<std::string> process_rows(const console_test::tmux_session& session)
    {
        std::vector<std::string> rows = session.lines();
        // The minimum keeps the end of the range inside the vector when the screen has fewer than
        // two rows.
        rows.erase(rows.begin(), rows.begin() + std::min<std::size_t>(2, rows.size()));
        // Blank rows go before the last row is popped, so that the row popped is the key line and
        // not an empty one beneath the list.
        std::erase_if(rows, [](const std::string& row) { return row.empty(); });
        if (!rows.empty())
            rows.pop_back(); // the key line
        return rows;
    }
};

TEST_F(tree_command, draws_the_scripted_tree_folds_shows_events_and_marks_a_reverse_shell)
{
    const auto tree = start_view({"tree"});
    publish_script();
    tree->wait_for("sleep 30\n");
    // The first column is kept for the alert mark, and each level of the tree moves the command
    // three columns to the right.
    EXPECT_EQ(process_rows(*tree), (std::vector<std::string>{
                                       "     50 root            0      0  cron -f",
                                       "    100 root            0      0  bash -i",
                                       "    101 root            0      1  └─ sh -c sleep 30",
                                       "    102 root            1      0     └─ sleep 30",
                                   }));

    // cron is selected first; two rows down is sh.
    tree->send_keys({"Down", "Down", "Space"});
    // The absence of sleep is checked on the screen that already shows the fold mark, so an
    // earlier frame cannot decide it.
    std::string screen = tree->wait_for("+ sh -c sleep 30");
    EXPECT_EQ(screen.find("└─ sleep 30"), std::string::npos) << "folded away: " << screen;
    // The second Space opens the fold again, and Enter lists the events of the row still selected,
    // sh.
    tree->send_keys({"Space", "Enter"});
    screen = tree->wait_for("EVENTS OF 101 sh (newest last)");
    EXPECT_NE(screen.find("└─ sleep 30"), std::string::npos) << "unfolded: " << screen;
    EXPECT_NE(screen.find("  execve_cmd sh -c sleep 30"), std::string::npos) << screen;
    // The pane joins the dst_ip and dst_port fields into one address with a colon.
    EXPECT_NE(screen.find("  connect_net 192.0.2.1:4444"), std::string::npos) << screen;
    tree->send_keys({"Escape"});
    // With false the wait is for the text to disappear, here for the event pane to close.
    tree->wait_for("EVENTS OF", false);

    publish(CONNECTNET, shell_alert_line(101));
    tree->wait_for("!   100");
    // The alert names 101, and the mark climbs to its parent 100. The child 102 and the unrelated
    // 50 keep a blank first column.
    EXPECT_EQ(process_rows(*tree), (std::vector<std::string>{
                                       "     50 root            0      0  cron -f",
                                       "!   100 root            0      0  bash -i",
                                       "!   101 root            0      1  └─ sh -c sleep 30",
                                       "    102 root            1      0     └─ sleep 30",
                                   }))
        << "the shell and its ancestors";

    tree->send_keys({"/"});
    tree->send_text("sleep");
    tree->send_keys({"Enter"});
    tree->wait_for("cron -f", false);
    // The command of sh contains "sleep" as well, but "bash -i" does not: bash stays because it is
    // an ancestor of the matches. That leaves three rows, with cron gone.
    EXPECT_EQ(process_rows(*tree).size(), 3u) << "bash, sh and sleep: " << tree->screen();

    publish(DESTROYPROCESS, process_event("destoryprocess_exit", "102", "101", "sleep", {{"exit_code", "0"}}));
    // The count of ended processes shows that the exit has been drawn, so the row found afterwards
    // is one that outlived it.
    screen = tree->wait_for("1 ended");
    EXPECT_NE(screen.find("└─ sleep 30"), std::string::npos) << "an ended process stays a while: " << screen;

    tree->send_keys({"q"});
    EXPECT_EQ(tree->wait_exit(), 0);
}

TEST_F(tree_command, brightens_new_processes_dims_ended_ones_and_reddens_an_alert)
{
    // These are the terminal's standard colour numbers; further down, -1 stands for the default
    // foreground.
    constexpr int red = 1, green = 2;
    const auto tree = start_view({"tree"});
    publish_script();
    tree->wait_for("sleep 30\n");
    // The row is found by its leading text, and the result is empty when no row matches, hence the
    // assertion before it is dereferenced.
    auto sleep_row = tree->attributes_at("    102 root");
    ASSERT_TRUE(sleep_row);
    EXPECT_TRUE(sleep_row->bold && sleep_row->foreground == green) << "new: bright green";
    const auto cron_row = tree->attributes_at("     50 root");
    ASSERT_TRUE(cron_row);
    EXPECT_TRUE(cron_row->reverse) << "the selected row";

    publish(DESTROYPROCESS, process_event("destoryprocess_exit", "102", "101", "sleep", {{"exit_code", "0"}}));
    tree->wait_for("1 ended");
    sleep_row = tree->attributes_at("    102 root");
    ASSERT_TRUE(sleep_row);
    // All three parts are needed: a row that turned dim but kept the bold or green of a new
    // process would fail.
    EXPECT_TRUE(sleep_row->dim && sleep_row->foreground == -1 && !sleep_row->bold) << "ended: dim";

    publish(CONNECTNET, shell_alert_line(101));
    tree->wait_for("!   101");
    // The search text starts with the mark, so finding the row also proves that it is marked.
    for (const char* row : {"!   100 root", "!   101 root"}) {
        const auto alert_row = tree->attributes_at(row);
        ASSERT_TRUE(alert_row) << row;
        EXPECT_TRUE(alert_row->bold && alert_row->foreground == red) << row << ": bright red";
    }
}

TEST_F(tree_command, pauses_and_redraws_at_a_new_size)
{
    const auto tree = start_view({"tree"});
    publish_script();
    tree->wait_for("sleep 30\n");
    tree->send_keys({"p"});
    tree->wait_for("PAUSED");
    publish(EXECCMD, process_event("execve_cmd", "103", "100", "ls", {{"argv", "ls /tmp"}}));
    // The absence of a line cannot be waited for, so the test allows a second in which a view that
    // was not paused could draw it.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(tree->screen().find("ls /tmp"), std::string::npos) << "a paused view keeps its frame";

    tree->resize(120, 40);
    // The line published during the pause appears now, so pausing holds back the drawing and not
    // the intake of events.
    std::string screen = tree->wait_for("ls /tmp");
    std::vector<std::string> rows = tree->lines();
    ASSERT_EQ(rows.size(), 40u) << screen;
    EXPECT_NE(rows.back().find("PAUSED"), std::string::npos) << "a resize redraws, paused or not: " << screen;
    EXPECT_NE(screen.find("└─ ls /tmp"), std::string::npos) << screen;

    // The width of 100 is enough and the height is one row below 24, so the height alone brings up
    // the message, which replaces the tree.
    tree->resize(100, 23);
    screen = tree->wait_for("terminal too small: 100x23, at least 80x24");
    EXPECT_EQ(screen.find("bash -i"), std::string::npos) << screen;
    tree->send_keys({"q"});
    EXPECT_EQ(tree->wait_exit(), 0);
}

} // namespace
