// Local users who try to stop delivery for everyone: a stream window of zero, a client that
// drops its connection mid-write, a thousand connections, ending others' subscriptions, taking
// every slot. Each acts through the real socket as nobody (the socket opened to everyone).
#include "captured_output.hpp"
#include "pubsub_fixture.hpp"
#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using vardex::test::child_process;
using pubsub_test::raw_subscription;

// The service runs on a thread of this process, so the process's own resident size includes what
// the service queues. Six characters are skipped for "VmRSS:", and stol passes over the blanks and
// stops at the unit. The result is -1 if the line is not found.
long resident_kib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return -1;
}

// The count includes the descriptor that the directory iterator itself holds open. Both readings
// contain it, so it cancels out in their difference.
long open_descriptors()
{
    long count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Runs the service inside the test process and the other clients as child processes, which report
// their progress as lines of output. Reading such a line is how a test knows that a client has
// reached a given step.
class hostile_subscriber : public pubsub_test::served_root {
protected:
    // Stalled subscribers are cut off here after 2 s, not the agent's 30.
    hostile_subscriber() : served_root(std::chrono::seconds(2)) {}

    // The base goes first because it creates the directories and the socket whose modes are
    // changed here. mkdtemp makes its directory for the owner alone, so without the wider modes
    // nobody could not reach the socket at all.
    void SetUp() override
    {
        served_root::SetUp();
        for (const std::string& dir : {root_, root_ + "/var", root_ + "/var/run"})
            chmod(dir.c_str(), 0755);
        // As if an administrator had put nobody in the subscriber group.
        ASSERT_EQ(chmod(data_comm::server_socket_path().c_str(), 0666), 0);
        stub_ = data_comm::SubManager::NewStub(channel());
    }

    // The meaning of the two arguments depends on the action: a number of connections or
    // subscriptions, or a name, and then a topic where one is needed.
    static std::unique_ptr<child_process> as_nobody(const std::string& action, const std::string& first,
                                                    const std::string& second = "-")
    {
        return std::make_unique<child_process>(
            std::vector<std::string>{AS_NOBODY_CLIENT_PROGRAM, action, first, second});
    }

    // The grpc library manages its own flow-control windows, so a stream that holds its window at
    // zero comes from a script instead. The fixed "8" is the topic that these tests publish on.
    static std::unique_ptr<child_process> raw_h2(const std::string& mode, const std::string& name,
                                                 const std::string& count = "0")
    {
        return std::make_unique<child_process>(std::vector<std::string>{
            "/usr/bin/python3", RAW_H2_SUBSCRIBER, mode, data_comm::server_socket_path(), name, "8", count});
    }

    // The acceptance and the first keep-alive are read here, so the caller's next item is
    // published data.
    std::unique_ptr<raw_subscription> root_reader(int32_t topic, const std::string& name)
    {
        auto sub = std::make_unique<raw_subscription>(*stub_, topic, name);
        sub->expect_accepted();
        return sub;
    }

    // Publishes `lines` numbered lines and checks that `reader` receives each of them in order.
    void expect_delivered(raw_subscription& reader, int lines, const std::string& tag)
    {
        // The whole batch is published before the first line is read, so it has to fit in the
        // reader's queue. A failed ASSERT leaves this helper and not the test that called it.
        for (int i = 0; i < lines; ++i)
            ASSERT_TRUE(service_->publish_local(8, tag + " " + std::to_string(i)).ok());
        for (int i = 0; i < lines; ++i)
            ASSERT_EQ(reader.next_data(), tag + " " + std::to_string(i));
    }

    // Waits, while lines keep flowing to `reader`, until `count` subscriptions are left.
    void wait_for_count(raw_subscription& reader, int count)
    {
        // The turn limit ends the loop when the count is never reached, and the check after it
        // then reports the failure.
        for (int turn = 0; turn < 1000 && service_->subscription_count() != count; ++turn)
            expect_delivered(reader, 1, "wait");
        EXPECT_EQ(service_->subscription_count(), count);
    }

    std::unique_ptr<data_comm::SubManager::Stub> stub_;
};

TEST_F(hostile_subscriber, a_zero_window_client_is_cut_off_while_root_receives_every_line_and_memory_stays_bounded)
{
    auto root = root_reader(8, "root-reader");
    auto frozen = raw_h2("zero-window", "frozen");
    ASSERT_TRUE(frozen->started());
    ASSERT_EQ(frozen->read_line(), "subscribed");

    // 200 MiB of lines go out while the frozen stream cannot take a byte of its first reply.
    const std::string padding(4000, 'p');
    // Measured once both subscriptions are in place, so that their setup does not count as growth.
    const long before = resident_kib();
    // Root reads each batch of 1000 before the next is published, which keeps its own queue short.
    // A line lost on the way would show up as a different text in the comparison.
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 1000; ++i)
            ASSERT_TRUE(service_->publish_local(8, std::to_string(round) + ":" + std::to_string(i) + " " + padding).ok());
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(root->next_data(), std::to_string(round) + ":" + std::to_string(i) + " " + padding);
    }
    const long grown_kib = resident_kib() - before;
#ifndef __SANITIZE_ADDRESS__ // the sanitizer keeps freed memory in quarantine, out of reach of this measure
    // The limit is 64 MiB, well below the roughly 200 MB published, so a queue that kept
    // everything for the frozen stream would exceed it.
    EXPECT_LT(grown_kib, 64 * 1024) << "the frozen subscriber's share is bounded by its outbox";
#else
    static_cast<void>(grown_kib);
#endif

    // This read blocks until the client reports its end; CANCELLED is status 1, so the line is
    // "ended 1".
    EXPECT_EQ(frozen->read_line(), "ended " + std::to_string(grpc::StatusCode::CANCELLED))
        << "its overdue write cut it off";
    wait_for_count(*root, 1);
    EXPECT_GE(service_->stalled_subscribers(), 1u);
    expect_delivered(*root, 100, "after");
}

TEST_F(hostile_subscriber, a_client_that_drops_its_connection_mid_stream_ends_only_its_own_subscription)
{
    auto root = root_reader(8, "root-reader");
    // The last argument is the number of lines the client reads before it drops the connection.
    auto leaver = raw_h2("disconnect", "leaver", "50");
    ASSERT_TRUE(leaver->started());
    ASSERT_EQ(leaver->read_line(), "subscribed");
    // Lines flow while it reads fifty of them and drops the connection under the server's writes.
    const std::string padding(2000, 'd');
    // With 4000 lines in total the publishing goes on long after the fiftieth, so writes meet a
    // connection that is gone.
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(service_->publish_local(8, std::to_string(round) + ":" + std::to_string(i) + " " + padding).ok());
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(root->next_data(), std::to_string(round) + ":" + std::to_string(i) + " " + padding);
    }
    EXPECT_EQ(leaver->read_line(), "closing");
    // The service notices the lost connection in its own time, so the count is waited for and not
    // read once.
    wait_for_count(*root, 1);
    expect_delivered(*root, 100, "after");
}

TEST_F(hostile_subscriber, a_thousand_connections_from_one_user_cost_the_agent_only_that_users_share)
{
    // Taken before the flood, in the process that also holds the server's ends of the connections.
    const long descriptors_before = open_descriptors();
    auto flood = as_nobody("connect", "1000");
    ASSERT_TRUE(flood->started());
    ASSERT_EQ(flood->read_line(), "ready");
    const uint64_t refused = 1000 - data_comm::PubSubServiceImpl::max_connections_per_user;
    // The listener takes them in its own time; root's subscription queues behind them.
    auto root = root_reader(8, "root-reader");
    expect_delivered(*root, 10, "during");
    // Equality also shows that root's connection was not among those refused.
    EXPECT_EQ(service_->refused_connections(), refused);
    // The margin of 16 leaves room for root's own connection and whatever else is opened in the
    // meantime.
    EXPECT_LE(open_descriptors() - descriptors_before,
              static_cast<long>(data_comm::PubSubServiceImpl::max_connections_per_user) + 16)
        << "only the allowed connections hold descriptors";
}

TEST_F(hostile_subscriber, nobody_cannot_end_anothers_subscription_by_its_name)
{
    auto root = root_reader(8, "root-reader");
    auto nobodys = as_nobody("subscribe", "1", "8");
    ASSERT_TRUE(nobodys->started());
    ASSERT_EQ(nobodys->read_line(), "topic: 8 Subscribe success!");
    ASSERT_EQ(nobodys->read_line(), "ready");

    // One expected line serves all three cases, so the answer does not tell the caller whether a
    // name is in use.
    const std::string refused = std::to_string(grpc::StatusCode::INTERNAL) + " Failed to UnSubscribe reader!";
    const struct {
        const char* what;
        const char* name;
    } cases[] = {
        {"root's subscription", "root-reader"},
        {"nobody's own name, from another connection", "nobody-0"},
        {"a name nobody has", "no-such-reader"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto killer = as_nobody("unsubscribe", c.name);
        ASSERT_TRUE(killer->started());
        EXPECT_EQ(killer->read_line(), refused) << "the same answer whether the name is live or not";
        // The client exits with 0 although the call was refused, as the refusal is reported in its
        // output line.
        EXPECT_EQ(killer->wait(), 0);
    }
    // Both subscriptions are still counted, so none of the three attempts ended one.
    EXPECT_EQ(service_->subscription_count(), 2);
    expect_delivered(*root, 10, "still");

    data_comm::UnSubscribeRequest request;
    request.set_sub_name("nobody-0");
    grpc::ClientContext context;
    data_comm::Message reply;
    EXPECT_TRUE(stub_->UnSubscribe(&context, request, &reply).ok()) << "root may end any subscription";
    EXPECT_EQ(service_->subscription_count(), 1);
}

TEST_F(hostile_subscriber, one_user_cannot_take_the_slot_kept_for_root)
{
    auto hog = as_nobody("subscribe", "10", "8");
    ASSERT_TRUE(hog->started());
    // Ten subscriptions are asked for. The acceptances up to the unprivileged limit come first,
    // then a single refusal, then "ready", which fits a limit of nine.
    for (int i = 0; i < data_comm::PubSubServiceImpl::max_unprivileged_subscriptions; ++i)
        EXPECT_EQ(hog->read_line(), "topic: 8 Subscribe success!");
    EXPECT_EQ(hog->read_line(), "over max connection number!");
    EXPECT_EQ(hog->read_line(), "ready");

    auto root = root_reader(8, "root-reader");
    EXPECT_EQ(service_->subscription_count(), data_comm::PubSubServiceImpl::max_subscriptions);
    // Made directly and not through root_reader, which would expect an acceptance where a refusal
    // is due.
    auto eleventh = std::make_unique<raw_subscription>(*stub_, 8, "root-again");
    EXPECT_EQ(eleventh->next(), "over max connection number!") << "ten stays the total";
    expect_delivered(*root, 10, "root");
}

TEST_F(hostile_subscriber, a_huge_name_is_logged_bounded_and_escaped)
{
    // Descriptors 1 and 2 are captured before the request is made, so whatever the service prints
    // about it is included.
    probe_test::captured_output out(1);
    probe_test::captured_output err(2);
    auto root = root_reader(8, "root-reader");
    const std::string name = "\x1b[31m" + std::string(100000, 'n');
    auto huge = as_nobody("unsubscribe", name);
    ASSERT_TRUE(huge->started());
    // Reading the answer first ensures that the call has been handled before the captured text is
    // examined.
    EXPECT_EQ(huge->read_line(), std::to_string(grpc::StatusCode::INTERNAL) + " Failed to UnSubscribe reader!");
    const std::string logged = out.text() + err.text();
    // The limit covers everything captured, so the name of more than 100000 bytes must have been
    // cut.
    EXPECT_LT(logged.size(), 1000u) << logged.substr(0, 200);
    EXPECT_EQ(logged.find('\x1b'), std::string::npos);
    // The escape byte appears as the four visible characters \x1b, followed by the rest of the
    // name as it was sent.
    EXPECT_NE(logged.find("UnSubscribe \\x1b[31mnnn"), std::string::npos) << logged.substr(0, 200);
}

} // namespace
