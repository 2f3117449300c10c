// The real vardex-sub in syslog mode against a real publish/subscribe server and a datagram
// socket where the syslog daemon's would be.
#include "datagram_receiver.hpp"
#include "event_message.hpp"
#include "pubsub_fixture.hpp"
#include "support/child_process.hpp"

#include "grpc_comm/vardex-sub/json_line.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

namespace {

using vardex::test::child_process;
using pubsub_test::datagram_receiver;

class sub_syslog_command : public pubsub_test::served_root {
protected:
    void wait_subscriptions(int count)
    {
        // Polls without a time limit, so a subscription that never comes shows as a hang. Tests
        // call this before publishing, because a line sent before the command has subscribed might
        // not reach it.
        while (service_->subscription_count() != count)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    void publish(int32_t topic, const std::string& line) { ASSERT_TRUE(service_->publish_local(topic, line).ok()); }
    // Sends an event with its separate fields, which the command turns into a JSON object of those
    // fields; the string overload above sends bare text, which ends up under "line".
    void publish(int32_t topic, const vardex::libs::event_line& line)
    {
        ASSERT_TRUE(service_->publish_local(topic, line).ok());
    }

    std::string socket_path() const { return root_ + "/relay.sock"; }
    std::string agent_socket() const { return data_comm::server_socket_path(); }
};

const vardex::libs::event_line exec_line = data_comm::testing::exec_event_line();

// The MSG part: everything after the six header fields and the empty structured data.
std::string message_body(const std::string& message)
{
    // Stops at the seventh space. In "<86>1 time host vardex pid execve_cmd - {...}" six spaces
    // end the header fields and the seventh follows the "-", so the result starts at the brace. A
    // message with fewer spaces gives an empty string.
    std::size_t at = 0;
    for (int field = 0; field < 7 && at != std::string::npos; ++field)
        at = message.find(' ', at + 1);
    return at == std::string::npos ? std::string() : message.substr(at + 1);
}

TEST_F(sub_syslog_command, sends_rfc5424_messages_to_dev_log_under_the_root)
{
    std::filesystem::create_directories(root_ + "/dev");
    // Bound before the command starts, so the first message already has somewhere to go.
    datagram_receiver dev_log(root_ + "/dev/log");
    ASSERT_TRUE(dev_log.bound());
    child_process sub({VARDEX_SUB_PROGRAM, "--topic", "EXECCMD", "--syslog", "--count", "2"});
    ASSERT_TRUE(sub.started());
    wait_subscriptions(1);
    publish(1024, exec_line);
    publish(1024, "module text\twith a tab");

    const auto first = dev_log.receive();
    ASSERT_TRUE(first);
    // The priority is facility times 8 plus severity: 10 * 8 + 6 = 86, which is authpriv and info.
    EXPECT_TRUE(first->starts_with("<86>1 2026-12-15T13:01:02")) << *first;
    EXPECT_NE(first->find(" vardex "), std::string::npos) << *first;
    EXPECT_NE(first->find(" execve_cmd - {"), std::string::npos) << *first;
    EXPECT_EQ(message_body(*first), data_comm::json_object(data_comm::testing::message_of(exec_line)));
    const auto second = dev_log.receive();
    ASSERT_TRUE(second);
    // In the raw string \t is a backslash and a letter, so the real tab that was published has to
    // arrive as a JSON escape.
    EXPECT_EQ(message_body(*second), R"({"line":"module text\twith a tab"})");

    // No signal is needed here: --count 2 makes the command end by itself after the second
    // message.
    EXPECT_EQ(sub.wait(), 0);
    // The whole error output is compared, so any extra warning fails the test.
    EXPECT_EQ(sub.read_all_errors(), "vardex-sub: connected to the agent on " + agent_socket() + "\n");
    EXPECT_EQ(service_->subscription_count(), 0) << "it unsubscribed on the way out";
}

TEST_F(sub_syslog_command, subscribes_again_when_the_agent_restarts_and_keeps_the_order)
{
    datagram_receiver relay(socket_path());
    ASSERT_TRUE(relay.bound());
    child_process sub({VARDEX_SUB_PROGRAM, "--topic", "1", "--syslog=" + socket_path()});
    ASSERT_TRUE(sub.started());
    wait_subscriptions(1);
    EXPECT_EQ(sub.read_error_line(), "vardex-sub: connected to the agent on " + agent_socket());
    // Not received until after the restart; it waits in the relay's socket, which lets the loop
    // below check the order of both lines.
    publish(1, "before the restart");

    stop_server();
    // Reading this line first makes sure the command has noticed the loss before a new server
    // appears.
    EXPECT_EQ(sub.read_error_line(), "vardex-sub: lost the agent; reconnecting");
    start_server();
    // Counts on the restarted server, so the next publish finds the command subscribed again.
    wait_subscriptions(1);
    EXPECT_EQ(sub.read_error_line(), "vardex-sub: regained the agent on " + agent_socket());
    publish(1, "after the restart");

    for (const char* expected : {"before the restart", "after the restart"}) {
        const auto message = relay.receive();
        ASSERT_TRUE(message) << expected;
        EXPECT_EQ(message_body(*message), data_comm::json_object(data_comm::testing::plain_message(expected)));
    }
    sub.signal(SIGTERM);
    EXPECT_EQ(sub.wait(), 0);
    // Only what was not read before is left, so the empty result rules out messages beyond the
    // three expected.
    EXPECT_EQ(sub.read_all_errors(), "");
    EXPECT_EQ(service_->subscription_count(), 0);
}

TEST_F(sub_syslog_command, waits_for_the_agent_and_for_the_syslog_socket_without_losing_a_line)
{
    stop_server();
    child_process sub({VARDEX_SUB_PROGRAM, "--topic", "1", "--syslog=" + socket_path()});
    ASSERT_TRUE(sub.started());
    EXPECT_EQ(sub.read_error_line(),
              "vardex-sub: the agent is not reachable (no service on " + agent_socket() + "); retrying");
    start_server();
    wait_subscriptions(1);
    EXPECT_EQ(sub.read_error_line(), "vardex-sub: connected to the agent on " + agent_socket());

    // Nothing is bound at the relay path yet, so these lines reach the command but can't be passed
    // on.
    publish(1, "first");
    publish(1, "second");
    EXPECT_EQ(sub.read_error_line(),
              "vardex-sub: cannot send to " + socket_path() + ": No such file or directory; retrying");
    // Bound only after the failed send has been reported, which proves that "first" was held and
    // sent again, with "second" still behind it.
    datagram_receiver relay(socket_path());
    ASSERT_TRUE(relay.bound());
    for (const char* expected : {"first", "second"}) {
        const auto message = relay.receive();
        ASSERT_TRUE(message) << expected;
        EXPECT_EQ(message_body(*message), data_comm::json_object(data_comm::testing::plain_message(expected)));
    }
    EXPECT_EQ(sub.read_error_line(), "vardex-sub: sending to " + socket_path() + " again");
    sub.signal(SIGTERM);
    EXPECT_EQ(sub.wait(), 0);
}

TEST_F(sub_syslog_command, a_stop_signal_ends_the_waiting_for_the_agent)
{
    stop_server();
    child_process sub({VARDEX_SUB_PROGRAM, "--topic", "1", "--syslog=" + socket_path()});
    ASSERT_TRUE(sub.started());
    // Any error line will do: it shows that the command is running and has met the missing agent
    // before the signal is sent.
    EXPECT_NE(sub.read_error_line(), "");
    sub.signal(SIGTERM);
    // An exit status of 0 means the command handled SIGTERM and ended in order, even though it
    // never had a connection.
    EXPECT_EQ(sub.wait(), 0);
}

} // namespace
