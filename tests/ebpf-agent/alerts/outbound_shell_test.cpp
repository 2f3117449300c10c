// The dispatcher's outbound-shell check with the real detector: a process whose
// standard input and output are a TCP connection to a local listener is reported.
#include "ebpf-agent/enrich/enrichment_queues.hpp"

#include "event_builder.hpp"
#include "render_fixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace vardex::agent::test {

using enrich::wait_enrichment_idle;

namespace {

class outbound_shell_test : public render_fixture {
protected:
    void SetUp() override
    {
        render_fixture::SetUp();
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener_, 4), 0);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    void TearDown() override
    {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        close(listener_);
        render_fixture::TearDown();
    }

    // Starts `sleep` with its standard input and output on a socket connected to the
    // listener (or on /dev/null when `wired` is false); returns the socket's inode.
    ino_t start_client(bool wired)
    {
        const int client = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        struct stat status{};
        fstat(client, &status);
        int ready[2];
        EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
        child_ = fork();
        if (child_ == 0) {
            const int target = wired ? client : open("/dev/null", O_RDWR);
            dup2(target, 0);
            dup2(target, 1);
            if (!wired)
                dup2(client, 3); // the connection is held, but not as the terminal
            execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        char byte;
        EXPECT_EQ(read(ready[0], &byte, 1), 0) << "exec closes the pipe";
        close(ready[0]);
        close(client);
        return status.st_ino;
    }

    // The record as one poll of the test's ring; returns once its line and its check are done.
    void handle(ebpf_event& record)
    {
        handle_sample(record);
        end_poll_and_wait();
        wait_enrichment_idle();
    }

    ebpf_event connect_record(ino_t inode)
    {
        event_builder record(CONNECTNET, EVENT_CONNECT_NET);
        record.pid(static_cast<std::uint32_t>(child_)).comm("sleep").with([&](ebpf_event& e) {
            e.net_info.dst_ip = htonl(INADDR_LOOPBACK);
            e.net_info.dst_port = port_;
            e.net_info.protocol = IPPROTO_TCP;
            e.finfo.inode = inode;
        });
        return record.event();
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    pid_t child_ = -1;
};

TEST_F(outbound_shell_test, socket_on_standard_streams_raises_the_alert_and_still_publishes)
{
    ebpf_event record = connect_record(start_client(true));
    ::testing::internal::CaptureStdout();
    handle(record);
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_NE(out.find("CONNECTNET\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Detected reverse shell (case 0) in pid " + std::to_string(child_)), std::string::npos) << out;
    const std::string alert = "Seems to be an outbound connection with shell interaction(pid:" + std::to_string(child_) +
                              ", comm:sleep, ip:127.0.0.1, port:" + std::to_string(port_) + ")";
    EXPECT_NE(agent_log_text().find(alert), std::string::npos) << agent_log_text();
    // The connection's line, then the alert's for the same subscribers.
    ASSERT_EQ(published_.size(), 2u);
    EXPECT_EQ(published_[0].first, CONNECTNET);
    EXPECT_EQ(published_[1].first, CONNECTNET);
    EXPECT_TRUE(published_[1].second.ends_with(" event_name:reverse_shell pid:" + std::to_string(child_) +
                                               " comm:sleep dst_ip:127.0.0.1 dst_port:" + std::to_string(port_)))
        << published_[1].second;
}

TEST_F(outbound_shell_test, ordinary_client_raises_nothing)
{
    ebpf_event record = connect_record(start_client(false));
    ::testing::internal::CaptureStdout();
    handle(record);
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, "CONNECTNET\n");
    EXPECT_EQ(agent_log_text().find("Seems to be"), std::string::npos) << agent_log_text();
    EXPECT_EQ(published_.size(), 1u);
}

} // namespace
} // namespace vardex::agent::test
