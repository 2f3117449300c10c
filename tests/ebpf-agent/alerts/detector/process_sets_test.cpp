// Process sets and /proc readers against real processes started by the test.
#include "ebpf-agent/alerts/detector/proc_reader.hpp"
#include "ebpf-agent/alerts/detector/process_sets.hpp"
#include "process_topology.hpp"
#include "test_endpoints.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

using vardex::agent::detector::descendants;
using vardex::agent::detector::leaf_child;
using vardex::agent::detector::max_descriptor_entries;
using vardex::agent::detector::max_link_target;
using vardex::agent::detector::process_id;
using vardex::agent::detector::read_command_line;
using vardex::agent::detector::read_descriptor_entries;
using vardex::agent::detector::read_descriptor_link;
using vardex::agent::detector::read_descriptor_list;
using vardex::agent::detector::read_parent;
using vardex::agent::detector::relatives;

namespace {

using pids = std::vector<process_id>;

process_id as_id(pid_t pid)
{
    return static_cast<process_id>(pid);
}

// Covers the three ways of walking a process tree: all descendants, the relatives of one process,
// and the leaf reached from it.
TEST(process_sets, follow_the_tree_depth_first)
{
    process_topology topology;
    // test -> a -> (a1 -> a11), a2 ; test -> b
    auto tree = topology.spawn({{}, {"/bin/sleep", "600"}, {{{}, {"/bin/sleep", "600"}, {{}}}, {}}});
    // The ids come back in the order the tree is written, each process before its children: a, a1,
    // a11, a2.
    process_id a = as_id(tree[0]), a1 = as_id(tree[1]), a11 = as_id(tree[2]), a2 = as_id(tree[3]);
    process_id b = as_id(topology.spawn({}).front());
    process_id self = as_id(::getpid());

    EXPECT_EQ(descendants(self), (pids{a, a1, a11, a2, b}));
    // The relatives of a1 are its child a11 and its sibling a2; neither a1 itself nor its parent a
    // is among them.
    EXPECT_EQ(relatives(a1), (pids{a11, a2}));
    EXPECT_EQ(relatives(a), (pids{a1, a11, a2, b}));
    // The walk takes the first child at each level, here a, a1 and then a11. A process without
    // children has no leaf child, so a2 gives nothing.
    EXPECT_EQ(leaf_child(self), a11);
    EXPECT_EQ(leaf_child(a), a11);
    EXPECT_EQ(leaf_child(a2), std::nullopt);
    EXPECT_EQ(read_parent(a11), a1);
}

TEST(process_sets, are_empty_for_a_process_that_has_gone)
{
    process_topology topology;
    auto tree = topology.spawn({{}, {"/bin/sleep", "600"}, {{}}});
    process_id gone = as_id(tree[0]);
    // Ending the tree also reaps it. A process that was only killed would keep its entry in /proc,
    // and its parent could still be read.
    topology.end(tree[0]);

    EXPECT_EQ(read_parent(gone), std::nullopt);
    EXPECT_TRUE(relatives(gone).empty());
    EXPECT_TRUE(descendants(gone).empty());
    EXPECT_EQ(leaf_child(gone), std::nullopt);
    EXPECT_EQ(read_descriptor_link(gone, 0), "");
    EXPECT_TRUE(read_descriptor_list(gone).empty());
    EXPECT_EQ(read_command_line(gone), "");
}

TEST(proc_reader, command_line_has_spaces_for_nul_bytes)
{
    process_topology topology;
    process_id sleeper = as_id(topology.spawn({{}, {"/bin/sleep", "600"}}).front());
    // The kernel ends every argument with a NUL byte, the last one too, hence the space at the
    // end. The text is already that of sleep because spawn returns only after execv.
    EXPECT_EQ(read_command_line(sleeper), "/bin/sleep 600 ");
    EXPECT_EQ(read_parent(sleeper), as_id(::getpid()));
}

TEST(proc_reader, descriptor_list_stops_at_64_in_descriptor_order)
{
    std::vector<unique_fd> extra;
    // 80 extra descriptors put the process above the limit of 64 however few it had open before.
    for (int i = 0; i < 80; ++i)
        extra.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));

    auto entries = read_descriptor_entries(as_id(::getpid()));
    ASSERT_EQ(entries.size(), max_descriptor_entries);
    // Strictly rising numbers prove the order and also that no descriptor is listed twice.
    for (std::size_t i = 1; i < entries.size(); ++i)
        EXPECT_LT(entries[i - 1].fd, entries[i].fd);
    EXPECT_EQ(read_descriptor_list(as_id(::getpid())).size(), max_descriptor_entries);
}

TEST(proc_reader, long_link_targets_are_cut_to_255_bytes)
{
    temp_dir dir;
    // 240 bytes stay within the limit for one file name, so the directory has to supply the rest.
    // With the slash that makes 241, and a directory path of at least 15 bytes takes the total
    // past 255; the assertion on the size guards this.
    const std::string path = dir.path() + "/" + std::string(240, 'n');
    unique_fd file(::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
    ASSERT_GE(file.get(), 0);
    ASSERT_GT(path.size(), max_link_target);

    EXPECT_EQ(read_descriptor_link(as_id(::getpid()), file.get()), path.substr(0, max_link_target));
}

} // namespace
