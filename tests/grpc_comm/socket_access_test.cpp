// Who may reach the agent's socket, and what a local user without rights can do with it.
#include "captured_output.hpp"
#include "pubsub_fixture.hpp"
#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>

#include <memory>
#include <string>

namespace {

using vardex::test::child_process;
using pubsub_test::raw_subscription;

class socket_access : public pubsub_test::served_root {
protected:
    void SetUp() override
    {
        served_root::SetUp();
        // Let nobody walk to the socket, so only the socket's own mode stands in the way.
        chmod(root_.c_str(), 0755);
        chmod((root_ + "/var").c_str(), 0755);
        chmod((root_ + "/var/run").c_str(), 0755);
        stub_ = data_comm::SubManager::NewStub(channel());
    }

    static std::unique_ptr<child_process> as_nobody(const std::string& action, const std::string& first,
                                                    const std::string& second)
    {
        return std::make_unique<child_process>(
            std::vector<std::string>{AS_NOBODY_CLIENT_PROGRAM, action, first, second});
    }

    std::unique_ptr<data_comm::SubManager::Stub> stub_;
};

TEST_F(socket_access, the_socket_belongs_to_root_and_the_subscriber_group_only)
{
    struct stat info {};
    ASSERT_EQ(stat(data_comm::server_socket_path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_uid, 0u);
    // The expected owner and mode depend on the machine: 0660 with the group's id where the group
    // exists, 0600 where it does not. Masking with 07777 keeps the setuid, setgid and sticky bits
    // in the comparison, so a stray one fails the test too.
    if (const group* vardex = getgrnam("vardex")) {
        EXPECT_EQ(info.st_gid, vardex->gr_gid);
        EXPECT_EQ(info.st_mode & 07777, 0660u);
    } else {
        EXPECT_EQ(info.st_mode & 07777, 0600u) << "without the group nobody but root may connect";
    }
}

TEST_F(socket_access, nobody_cannot_subscribe_through_the_socket_mode)
{
    auto spy = as_nobody("subscribe", "1", "268435455");
    ASSERT_TRUE(spy->started());
    // The connection itself fails, so the client sees UNAVAILABLE and not the PERMISSION_DENIED
    // that the server answers in the next test.
    EXPECT_EQ(spy->read_line(), "<status " + std::to_string(grpc::StatusCode::UNAVAILABLE) + ">");
    EXPECT_EQ(spy->read_line(), "ready");
    EXPECT_EQ(service_->subscription_count(), 0);
}

TEST_F(socket_access, nobody_cannot_publish_even_when_the_socket_lets_them_connect)
{
    // Subscribes to all 28 event bits before the forging starts, so a forged line accepted on
    // topic 1024 would reach this reader ahead of the final "from root".
    raw_subscription root_reader(*stub_, 0x0FFFFFFF, "root-reader");
    root_reader.expect_accepted();
    // As if an administrator had opened the socket to everyone.
    ASSERT_EQ(chmod(data_comm::server_socket_path().c_str(), 0666), 0);

    const struct {
        const char* what;
        const char* topic;
    } cases[] = {
        {"an event topic", "1024"},
        {"every bit", "-1"},
        {"the control topic", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One capture for each case, so the text checked below can't come from the refusal of an
        // earlier topic.
        probe_test::captured_output log(2);
        // The data imitates event fields and holds a line break; copied into the log, it would
        // look like a genuine entry on a line of its own.
        auto forger = as_nobody("publish", c.topic, "uid:0 comm:sshd forged\nsecond line");
        ASSERT_TRUE(forger->started());
        EXPECT_EQ(forger->read_line(), std::to_string(grpc::StatusCode::PERMISSION_DENIED));
        // The client exits with 0 although its call was refused: the refusal is reported on the
        // line read above, not by the exit status.
        EXPECT_EQ(forger->wait(), 0);
        const std::string refused = log.text();
        EXPECT_NE(refused.find(std::string("Publish on topic ") + c.topic + " refused for pid "), std::string::npos)
            << refused;
        // The line break is part of the search, so the uid has to end the log line with nothing
        // from the client after it.
        EXPECT_NE(refused.find(" uid 65534\n"), std::string::npos) << refused;
        EXPECT_EQ(refused.find("forged"), std::string::npos) << "the data is not logged";
    }

    // This message doubles as a marker. Because the reader's first data has to be "from root", the
    // test can show that nothing forged came through without waiting for a timeout.
    data_comm::PublishRequest request;
    request.set_topic(1024);
    request.set_data("from root");
    grpc::ClientContext context;
    data_comm::Message reply;
    EXPECT_TRUE(stub_->Publish(&context, request, &reply).ok()) << "root may still publish";
    EXPECT_EQ(root_reader.next_data(), "from root") << "nothing forged arrived before it";
}

TEST_F(socket_access, a_client_name_cannot_write_lines_or_escape_sequences_into_the_agents_output)
{
    probe_test::captured_output out(1);
    {
        // The name holds a line break and an escape byte, and the same bytes are used again to
        // unsubscribe.
        raw_subscription sub(*stub_, 4, "evil\nSubscribe root ok\x1b[2J");
        sub.expect_accepted();
        std::string reply;
        data_comm::UnSubscribeRequest request;
        request.set_sub_name("evil\nSubscribe root ok\x1b[2J");
        grpc::ClientContext context;
        data_comm::Message message;
        EXPECT_TRUE(stub_->UnSubscribe(&context, request, &message).ok());
    }
    // Both bytes come out as visible codes, \x0a and \x1b, so each call leaves exactly one line
    // and the forged "Subscribe root ok" stays inside it.
    EXPECT_EQ(out.text(), "Subscribe evil\\x0aSubscribe root ok\\x1b[2J ok\n"
                          "UnSubscribe evil\\x0aSubscribe root ok\\x1b[2J ok\n");
}

} // namespace
