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

    // A record of the client's connection as the probes make it: `event_name` and whether the
    // kernel saw a pipe or network socket on the connecting process's 0, 1 or 2.
    ebpf_event client_record(ino_t inode, const char* event_name, bool stdio_may_carry_shell)
    {
        event_builder record(CONNECTNET, event_name);
        record.pid(static_cast<std::uint32_t>(child_)).comm("sleep").with([&](ebpf_event& e) {
            e.net_info.dst_ip = htonl(INADDR_LOOPBACK);
            e.net_info.dst_port = port_;
            e.net_info.protocol = IPPROTO_TCP;
            e.net_info.stdio_may_carry_shell = stdio_may_carry_shell;
            e.finfo.inode = inode;
        });
        return record.event();
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    pid_t child_ = -1;
};

// What reaches the check, and what subscribers get: a connect is announced on standard
// output and published whatever the check says; a socket moved onto 0, 1 or 2 is checked
// and never a line of its own.
TEST_F(outbound_shell_test, records_the_kernel_marked_are_checked_and_a_shell_raises_the_alert)
{
    const struct {
        const char* what;
        bool wired;                // the client's 0 and 1 are its connection
        const char* event_name;
        bool stdio_may_carry_shell;
        bool alert;
        std::size_t lines;         // published, the alert's included
    } rows[] = {
        {"shell connected, marked", true, EVENT_CONNECT_NET, true, true, 2},
        {"socket moved onto its 0/1", true, EVENT_STDIO_SOCKET, false, true, 1},
        {"shell connected, unmarked: not looked at", true, EVENT_CONNECT_NET, false, false, 1},
        {"ordinary client, marked", false, EVENT_CONNECT_NET, true, false, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        published_.clear();
        const std::size_t logged_before = agent_log_text().size();
        ebpf_event record = client_record(start_client(row.wired), row.event_name, row.stdio_may_carry_shell);
        ::testing::internal::CaptureStdout();
        handle(record);
        const std::string out = ::testing::internal::GetCapturedStdout();
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
        child_ = -1;

        EXPECT_EQ(out.starts_with("CONNECTNET\n"), std::string(row.event_name) == EVENT_CONNECT_NET) << out;
        const std::string detected = "Detected reverse shell (case 0) in pid " + std::to_string(record.pid);
        EXPECT_EQ(out.find(detected) != std::string::npos, row.alert) << out;
        const std::string alert = "Seems to be an outbound connection with shell interaction(pid:" +
                                  std::to_string(record.pid) + ", comm:sleep, ip:127.0.0.1, port:" + std::to_string(port_) + ")";
        const std::string logged = agent_log_text().substr(logged_before);
        EXPECT_EQ(logged.find(alert) != std::string::npos, row.alert) << logged;
        ASSERT_EQ(published_.size(), row.lines);
        for (const auto& [topic, text] : published_) {
            EXPECT_EQ(topic, CONNECTNET);
            EXPECT_EQ(text.find(EVENT_STDIO_SOCKET), std::string::npos) << text;
        }
        if (row.alert) {
            EXPECT_TRUE(published_.back().second.ends_with(" event_name:reverse_shell pid:" + std::to_string(record.pid) +
                                                           " comm:sleep dst_ip:127.0.0.1 dst_port:" + std::to_string(port_)))
                << published_.back().second;
        }
    }
}

} // namespace
} // namespace vardex::agent::test
