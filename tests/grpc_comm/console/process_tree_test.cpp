// How `vardex tree` builds its tree from the agent's process events.
#include "ebpf-kernel/ebpf_types.h"
#include "grpc_comm/vardex-console/process_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace data_comm::console;
using std::chrono::seconds;

// A value-initialised time point, the zero of the clock. Each test passes its times in explicitly
// as offsets from it, so no test has to wait for real seconds to go by.
const steady::time_point start{};

// Makes a record as a process's main thread would cause it, with pid equal to tgid. A test that
// needs a record from another thread changes pid afterwards.
console_event event(std::string_view name, uint32_t tgid, uint32_t ppid, std::string_view comm,
                    std::string_view command_line = "", std::string_view target = "")
{
    console_event e;
    e.what = console_event::kind::event;
    e.event_name = name;
    e.pid = e.tgid = tgid;
    e.ppid = ppid;
    e.comm = comm;
    e.uid = "0";
    e.command_line = command_line;
    e.target = target;
    // The topic follows from the event name. "destoryprocess_exit" starts with "dest" and so
    // becomes DESTROYPROCESS, while "createprocess_fork" matches none of the tests and falls
    // through to CREATPROCESS.
    e.topic = name == "execve_cmd"    ? EXECCMD
            : name == "readfile"      ? READFILE
            : name == "connect_net"   ? CONNECTNET
            : name.starts_with("dest") ? DESTROYPROCESS
                                      : CREATPROCESS;
    return e;
}

// Only the pid is filled in. The alert brings no name, command or parent of its own, so the tree
// has to find the process from the pid and take the ancestors from its own links.
console_event shell_alert(uint32_t pid)
{
    console_event e;
    e.what = console_event::kind::shell_alert;
    e.pid = pid;
    return e;
}

// bash (100) forks sh (101), which runs sleep (102); bash also runs ls (103). The fork
// records describe the parent, as the probe sends them.
void run_script(process_tree& tree, steady::time_point at)
{
    // All eight records carry the same time. Each parent is known before its child here, and 101
    // enters the tree with its own exec record, since the fork record before it speaks of 100.
    tree.take(event("execve_cmd", 100, 1, "bash", "bash -i"), at);
    tree.take(event("createprocess_fork", 100, 1, "bash"), at);
    tree.take(event("execve_cmd", 101, 100, "sh", "sh -c sleep 30"), at);
    tree.take(event("createprocess_fork", 101, 100, "sh"), at);
    tree.take(event("execve_cmd", 102, 101, "sleep", "sleep 30"), at);
    // One file record for 102 and one network record for 101, at different depths, so a count
    // credited to a parent by mistake would show.
    tree.take(event("readfile", 102, 101, "sleep", "", "/etc/ld.so.cache"), at);
    tree.take(event("connect_net", 101, 100, "sh", "", "192.0.2.1:4444"), at);
    tree.take(event("execve_cmd", 103, 100, "ls", "ls /tmp"), at);
}

// "branch command" per row, "+" for folded and "!" for an alert inside.
std::vector<std::string> drawn(const process_tree& tree, const std::set<uint32_t>& folded = {},
                               std::string_view filter = "")
{
    // The marks come in a fixed order: "!" first, then the branch, then "+" directly before the
    // number. A folded 101 therefore reads "├─ +101 sh -c sleep 30".
    std::vector<std::string> lines;
    for (const tree_row& row : tree.rows(folded, filter))
        lines.push_back(std::string(row.alert_inside ? "!" : "") + row.branch + (row.folded ? "+" : "") +
                        std::to_string(row.node->tgid) + " " + row.node->command_line);
    return lines;
}

TEST(process_tree, builds_the_tree_from_exec_fork_and_exit_events)
{
    process_tree tree;
    run_script(tree, start);
    EXPECT_EQ(drawn(tree), (std::vector<std::string>{
                               "100 bash -i",
                               "├─ 101 sh -c sleep 30",
                               "│  └─ 102 sleep 30",
                               "└─ 103 ls /tmp",
                           }));
    EXPECT_EQ(tree.find(102)->file_events, 1u);
    EXPECT_EQ(tree.find(101)->net_events, 1u);
    EXPECT_EQ(tree.find(100)->file_events + tree.find(100)->net_events, 0u) << "a child's events are its own";
    // The newest entry is at the back, and its text joins the event name and the target.
    EXPECT_EQ(tree.find(101)->recent_events.back(), "connect_net 192.0.2.1:4444");
}

TEST(process_tree, shows_the_chosen_part_of_the_tree)
{
    process_tree tree;
    run_script(tree, start);
    // The filter "sleep 30" occurs in the command lines of 101 and 102 but not in that of 100,
    // which stays only as their ancestor. With 103 gone, 101 is the last child, so its branch
    // turns from "├─" to "└─" and the bar below it becomes blanks.
    const struct {
        const char* what;
        std::set<uint32_t> folded;
        const char* filter;
        std::vector<std::string> lines;
    } rows[] = {
        {"a match keeps its ancestors", {}, "sleep 30", {"100 bash -i", "└─ 101 sh -c sleep 30", "   └─ 102 sleep 30"}},
        {"matched by program name", {}, "ls", {"100 bash -i", "└─ 103 ls /tmp"}},
        {"no match, no rows", {}, "nothing", {}},
        {"a folded process hides its children", {101}, "", {"100 bash -i", "├─ +101 sh -c sleep 30", "└─ 103 ls /tmp"}},
        {"a fold without children shows nothing", {103}, "", {"100 bash -i", "├─ 101 sh -c sleep 30", "│  └─ 102 sleep 30", "└─ 103 ls /tmp"}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(drawn(tree, row.folded, row.filter), row.lines) << row.what;
}

TEST(process_tree, marks_a_reverse_shell_and_every_ancestor)
{
    process_tree tree;
    run_script(tree, start);
    // The alert arrives after the whole tree is built, so the mark has to reach 100 through the
    // parent link of 101.
    tree.take(shell_alert(101), start);
    EXPECT_EQ(drawn(tree), (std::vector<std::string>{
                               "!100 bash -i",
                               "!├─ 101 sh -c sleep 30",
                               "│  └─ 102 sleep 30",
                               "└─ 103 ls /tmp",
                           }))
        << "the shell and its ancestors, neither its child nor its sibling";
    EXPECT_EQ(drawn(tree, {100}), (std::vector<std::string>{"!+100 bash -i"})) << "seen even when folded away";
}

TEST(process_tree, dims_an_ended_process_and_drops_it_later)
{
    // An ended process lingers for 120 seconds, and a process counts as new for 5. The new period
    // excludes its end: at 4 seconds 102 is still new, at 5 it no longer is.
    process_tree tree(seconds(120), seconds(5));
    run_script(tree, start);
    EXPECT_TRUE(tree.is_new(*tree.find(102), start + seconds(4)));
    EXPECT_FALSE(tree.is_new(*tree.find(102), start + seconds(5)));

    // The pid 555 differs from the tgid 101, which makes this the end of one thread. Only the
    // record where both are 101 ends the process.
    console_event thread_end = event("destoryprocess_exit", 101, 100, "sh");
    thread_end.pid = 555;
    tree.take(thread_end, start + seconds(10));
    EXPECT_FALSE(tree.find(101)->exited) << "a thread's end is not its process's";

    tree.take(event("destoryprocess_exit", 101, 100, "sh"), start + seconds(10));
    ASSERT_NE(tree.find(101), nullptr);
    EXPECT_TRUE(tree.find(101)->exited);
    // The exit came at 10 seconds, so the linger of 120 reaches 130. At exactly 130 the process is
    // still there, at 131 it is gone, and its child 102 is left without a parent in the tree.
    tree.expire(start + seconds(130));
    EXPECT_NE(tree.find(101), nullptr) << "kept for the whole linger";
    tree.expire(start + seconds(131));
    EXPECT_EQ(tree.find(101), nullptr);
    EXPECT_EQ(drawn(tree), (std::vector<std::string>{"100 bash -i", "└─ 103 ls /tmp", "102 sleep 30"}))
        << "an orphan hangs from the root";
}

TEST(process_tree, beyond_its_capacity_forgets_the_longest_silent_processes)
{
    // Processes whose exits never arrived (a full ring) must not pile up for good.
    process_tree tree(seconds(120), seconds(5), 3);
    // Six processes against a capacity of three, all stamped with the same time, so time alone
    // cannot tell which was heard of last. The order of arrival has to decide.
    for (uint32_t pid = 10; pid <= 15; ++pid)
        tree.take(event("execve_cmd", pid, 1, "p", "p"), start);
    // The alert and the file record count as signs of life too. From the longest silent to the
    // latest, the order is now 12, 13, 14, 15, 11, 10, so the last three are 15, 11 and 10, drawn
    // by number as 10, 11, 15.
    tree.take(shell_alert(11), start);
    tree.take(event("readfile", 10, 1, "p", "", "/etc/hosts"), start);
    // Nothing has exited and no time has passed, which leaves the capacity as the only reason to
    // drop a process.
    tree.expire(start);
    std::vector<uint32_t> kept;
    for (const tree_row& row : tree.rows({}, ""))
        kept.push_back(row.node->tgid);
    EXPECT_EQ(kept, (std::vector<uint32_t>{10, 11, 15})) << "the last three heard of, all within one frame";
}

TEST(process_tree, a_pid_used_again_is_a_new_process)
{
    process_tree tree;
    run_script(tree, start);
    tree.take(event("destoryprocess_exit", 103, 100, "ls"), start + seconds(1));
    // The number returns one second after the exit, well within the default linger's purpose of
    // keeping the old node, and under another parent. The new exec must replace the old state
    // rather than add to it.
    tree.take(event("execve_cmd", 103, 102, "id", "id -u"), start + seconds(2));
    const tree_node* reused = tree.find(103);
    ASSERT_NE(reused, nullptr);
    EXPECT_FALSE(reused->exited);
    EXPECT_EQ(reused->ppid, 102u);
    EXPECT_EQ(reused->recent_events.size(), 1u) << "nothing of the old process";
    // 103 has moved from below 100 to below 102. That leaves 101 as the last child of 100, so the
    // three levels above give six blanks and no bar.
    EXPECT_EQ(drawn(tree).back(), "      └─ 103 id -u");
}

TEST(process_tree, survives_parent_links_that_run_in_a_circle)
{
    process_tree tree;
    // 5 and 6 name each other as parent, so neither has a natural root above it, and 7 names
    // itself. Each must still be drawn exactly once: 5 stands as a root with 6 below it, and the
    // walk does not return to 5.
    tree.take(event("execve_cmd", 5, 6, "a", "a"), start);
    tree.take(event("execve_cmd", 6, 5, "b", "b"), start);
    tree.take(event("execve_cmd", 7, 7, "self", "self"), start);
    EXPECT_EQ(drawn(tree), (std::vector<std::string>{"7 self", "5 a", "└─ 6 b"}));
}

TEST(process_tree, a_deep_chain_continues_as_a_tree_of_its_own)
{
    process_tree tree;
    // A single chain of 1000 processes, 2 to 1001, each the child of the one before. The parent of
    // 2 is never recorded, so 2 is the first root.
    for (uint32_t pid = 2; pid < 1002; ++pid)
        tree.take(event("execve_cmd", pid, pid - 1, "x", "x"), start);
    const std::vector<tree_row> rows = tree.rows({}, "");
    ASSERT_EQ(rows.size(), 1000u) << "every process drawn once";
    // A row with an empty branch is a root. At 201 levels to a tree, four trees hold 804 processes
    // and a fifth holds the remaining 196.
    const auto roots = std::count_if(rows.begin(), rows.end(), [](const tree_row& row) { return row.branch.empty(); });
    EXPECT_EQ(roots, 5) << "201 levels each: the root and 200 below it";
}

} // namespace
