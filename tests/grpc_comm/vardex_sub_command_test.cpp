/*
 * Runs the subscriber program and a small C client as child processes against a server in the test
 * process, and checks their output, error text and exit codes. The usual path is to start a child,
 * wait until the server counts its subscription, publish through service_ and read the child's
 * output line by line. Topics are bit masks: a line reaches a subscriber when its topic and the
 * subscribed mask share a bit.
 */
#include "event_message.hpp"
#include "pubsub_fixture.hpp"
#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using vardex::test::child_process;

class vardex_sub_command : public pubsub_test::served_root {
protected:
    // Waits until `count` subscriptions are live, so publications cannot race the start-up.
    void wait_subscriptions(int count)
    {
        while (service_->subscription_count() != count)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
};

const vardex::libs::event_line exec_line = data_comm::testing::exec_event_line();

TEST_F(vardex_sub_command, prints_lines_of_the_named_topics_as_json_and_stops_after_count)
{
    child_process sub({VARDEX_SUB_PROGRAM, "--topic", "EXECCMD,CONNECTNET", "--json", "--count", "2"});
    ASSERT_TRUE(sub.started());
    wait_subscriptions(1);
    EXPECT_EQ(service_->subscribed_mask(), 1024 | 8192);

    // Topic 16 shares no bit with the mask. Published first, it would show up as the first line
    // read and use up one of the two counted lines if it got through.
    ASSERT_TRUE(service_->publish_local(16, "not subscribed").ok());
    ASSERT_TRUE(service_->publish_local(1024, exec_line).ok());
    ASSERT_TRUE(service_->publish_local(8192, "kernel text with \"quotes\"").ok());

    const std::string first = sub.read_line();
    EXPECT_NE(first.find(R"("argv":"ls -l /tmp","envp":"PWD=/root"})"), std::string::npos) << first;
    EXPECT_EQ(first.rfind(R"({"status":"succeed",)", 0), 0u) << first;
    EXPECT_EQ(sub.read_line(), R"({"line":"kernel text with \"quotes\""})");
    EXPECT_EQ(sub.wait(), 0);
    EXPECT_EQ(service_->subscription_count(), 0) << "it unsubscribed on the way out";
}

TEST_F(vardex_sub_command, prints_compact_lines_cut_to_the_width_and_coloured_only_when_asked)
{
    // The children inherit the width from this process, so it is set only while they are started
    // and removed before later tests run.
    setenv("COLUMNS", "40", 1);
    vardex::test::child_process plain({VARDEX_SUB_PROGRAM, "--topic", "1024", "--compact", "--count", "1"});
    vardex::test::child_process coloured(
        {VARDEX_SUB_PROGRAM, "--topic", "1024", "--compact", "--color=always", "--count", "1"});
    unsetenv("COLUMNS");
    ASSERT_TRUE(plain.started() && coloured.started());
    // Both must be live before the single publication, as each child ends only after one line.
    wait_subscriptions(2);
    ASSERT_TRUE(service_->publish_local(1024, exec_line).ok());

    // Exactly 40 columns: 12 for the time, 10 for execve_cmd, 4 for root, 7 for bash[7], 3 for ls
    // and the ellipsis, and 4 spaces between them.
    const std::regex shown(R"(\d\d:\d\d:\d\d\.\d{3} execve_cmd root bash\[7\] ls…)");
    const std::string line = plain.read_line();
    EXPECT_TRUE(std::regex_match(line, shown)) << line << " (a pipe is no terminal: no colour)";
    const std::string colour_line = coloured.read_line();
    EXPECT_NE(colour_line.find("\x1b[32mexecve_cmd\x1b[0m root bash[7]"), std::string::npos) << colour_line;
    EXPECT_EQ(plain.wait(), 0);
    EXPECT_EQ(coloured.wait(), 0);
}

TEST_F(vardex_sub_command, prints_raw_lines_until_stopped_by_a_signal)
{
    // 8200 is 8192 + 8, so a line published to 8 alone matches.
    child_process sub({VARDEX_SUB_PROGRAM, "--topic", "8200"});
    ASSERT_TRUE(sub.started());
    wait_subscriptions(1);
    ASSERT_TRUE(service_->publish_local(8, exec_line).ok());
    EXPECT_EQ(sub.read_line(), exec_line.text) << "raw lines are printed as received, keep-alives dropped";

    sub.signal(SIGTERM);
    EXPECT_EQ(sub.wait(), 0);
    EXPECT_EQ(sub.read_line(), "") << "nothing else on standard output";
    EXPECT_EQ(service_->subscription_count(), 0);
}

// Output is written in bursts; a burst spanning many buffers must still arrive whole,
// in order and without waiting for the subscription to end.
TEST_F(vardex_sub_command, prints_a_burst_whole_and_in_order_while_still_subscribed)
{
    child_process sub({VARDEX_SUB_PROGRAM, "--topic", "8"});
    ASSERT_TRUE(sub.started());
    wait_subscriptions(1);
    constexpr int lines = 3000;
    // Published while the lines are read, as a storm would be: a reader that stopped
    // would let the agent's outbox fill.
    std::thread publisher([this] {
        std::vector<std::pair<int32_t, vardex::libs::event_line>> batch;
        for (int i = 0; i < lines; ++i) {
            batch.emplace_back(8, vardex::libs::event_line{exec_line.text + " n:" + std::to_string(i), {}});
            // 3000 lines make 30 full batches. A line count that is no multiple of 100 would leave
            // the rest unpublished and the reader waiting.
            if (batch.size() == 100) {
                EXPECT_TRUE(service_->publish_local_batch(batch).ok());
                batch.clear();
            }
        }
    });
    int in_order = 0;
    // The count is tested first, so nothing is read after the last line, when no more output is
    // due yet. The loop ends at the first mismatch, which leaves in_order as the number of the
    // line that went wrong.
    while (in_order < lines && sub.read_line() == exec_line.text + " n:" + std::to_string(in_order))
        ++in_order;
    publisher.join();
    EXPECT_EQ(in_order, lines) << "the line after the last one in order was missing or out of place";

    ASSERT_TRUE(service_->publish_local(8, "after the burst").ok());
    EXPECT_EQ(sub.read_line(), "after the burst") << "a lone line is shown while the subscription is open";
    sub.signal(SIGTERM);
    EXPECT_EQ(sub.wait(), 0);
}

TEST_F(vardex_sub_command, explains_why_it_cannot_subscribe)
{
    std::vector<std::unique_ptr<pubsub_test::raw_subscription>> live;
    auto stub = data_comm::SubManager::NewStub(channel());
    // Ten accepted subscriptions use up the agent's limit; each is confirmed before the next, so
    // the child below asks for the eleventh.
    for (int i = 0; i < 10; ++i) {
        live.push_back(std::make_unique<pubsub_test::raw_subscription>(*stub, 1, "sub-" + std::to_string(i)));
        live.back()->expect_accepted();
    }
    {
        child_process refused({VARDEX_SUB_PROGRAM, "--topic", "1"});
        EXPECT_EQ(refused.wait(), 1);
        EXPECT_EQ(refused.read_all_errors(),
                  "vardex-sub: the agent refused the subscription: over max connection number!\n");
    }
    live.clear();
    stop_server();
    child_process absent({VARDEX_SUB_PROGRAM, "--topic", "1"});
    EXPECT_EQ(absent.wait(), 1);
    EXPECT_EQ(absent.read_all_errors(),
              "vardex-sub: the agent is not running (no service on " + data_comm::server_socket_path() + ")\n");

    // 268435456 is 2^28. The server is already stopped, so exit code 2 instead of 1 shows that the
    // topic is judged ahead of the missing agent.
    child_process wrong({VARDEX_SUB_PROGRAM, "--topic", "268435456"});
    EXPECT_EQ(wrong.wait(), 2);
}

// Unlike a refusal or an absent agent, which give 1, the end of a running subscription counts as a
// normal exit, with the reason on standard error.
TEST_F(vardex_sub_command, reports_the_agent_ending_the_subscription)
{
    child_process sub({VARDEX_SUB_PROGRAM, "--topic", "1"});
    wait_subscriptions(1);
    stop_server();
    EXPECT_EQ(sub.wait(), 0);
    EXPECT_EQ(sub.read_all_errors(), "vardex-sub: the agent ended the subscription\n");
}

TEST_F(vardex_sub_command, c_program_linked_to_the_shared_library_reads_publications)
{
    child_process reader({SUB_C_CLIENT_PROGRAM, "4096", "2"});
    ASSERT_TRUE(reader.started());
    wait_subscriptions(1);
    ASSERT_TRUE(service_->publish_local(4096, "timestamp:1 event_name:port_accessed accessed_port:53").ok());
    // 4098 in all: one shared bit, 4096, is enough for the line to be delivered.
    ASSERT_TRUE(service_->publish_local(4096 | 2, "second").ok());
    EXPECT_EQ(reader.read_line(), "Success subscribe.");
    EXPECT_EQ(reader.read_line(), "read: timestamp:1 event_name:port_accessed accessed_port:53");
    EXPECT_EQ(reader.read_line(), "read: second");
    EXPECT_EQ(reader.wait(), 0);
    EXPECT_EQ(service_->subscription_count(), 0);
}

TEST_F(vardex_sub_command, c_program_may_exit_with_a_live_handle)
{
    child_process reader({SUB_C_CLIENT_PROGRAM, "1", "1", "exit"});
    ASSERT_TRUE(reader.started());
    wait_subscriptions(1);
    ASSERT_TRUE(service_->publish_local(1, "only").ok());
    EXPECT_EQ(reader.read_line(), "Success subscribe.");
    EXPECT_EQ(reader.read_line(), "read: only");
    EXPECT_EQ(reader.wait(), 0) << "the handle table is torn down cleanly at exit";
    // The process may be gone before the server has noticed, so the count is waited for and not
    // compared at once.
    wait_subscriptions(0);
}

} // namespace
