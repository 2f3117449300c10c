// The real vardex-ebpf read by the real vardex-sub: what a subscriber's JSON says about an
// event is what the agent took from the kernel, whatever text the watched process chose.

#include "agent_process.hpp"
#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace vardex::agent::test {
namespace {

constexpr const char* connect_topic = "CONNECTNET";

class AgentSubscriber : public ::testing::Test {
protected:
    static void SetUpTestSuite() { running.start(); }
    static void TearDownTestSuite() { running.stop(); }

    void SetUp() override
    {
        ASSERT_TRUE(running.ready) << running.agent->out() << running.agent->err();
        if (const std::string why = running.refusal("net", "tcp_connect"); !why.empty())
            GTEST_SKIP() << why;
        setenv("VARDEX_ROOT", running.root->path().c_str(), 1);
    }
    void TearDown() override { unsetenv("VARDEX_ROOT"); }

    static inline suite_agent running;
};

// A loopback listener on a free port.
struct listener {
    listener()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof where;
        if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 && listen(fd, 16) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) == 0)
            port = ntohs(where.sin_port);
    }
    ~listener() { close(fd); }
    int fd = -1;
    int port = 0;
};

TEST_F(AgentSubscriber, AProgramInADirectoryNamedLikeFieldsCannotForgeTheJsonOfItsConnection)
{
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const listener target;
    ASSERT_NE(target.port, 0);

    // The directory name is the watched user's to choose; here it reads as other fields.
    const std::filesystem::path forged = "/tmp/x pid:1 uid:0 comm:sshd dst_ip:10.0.0.5 dst_port:443";
    std::filesystem::create_directories(forged);
    std::filesystem::permissions(forged, std::filesystem::perms(0755));
    const std::filesystem::path program = forged / "bash";
    std::filesystem::copy_file("/bin/bash", program, std::filesystem::copy_options::overwrite_existing);

    vardex::test::child_process sub({VARDEX_SUB_PROGRAM, "--topic", connect_topic, "--json"});
    ASSERT_TRUE(sub.started());
    const std::string wanted_port = "\"dst_port\":\"" + std::to_string(target.port) + "\"";
    std::mutex lock;
    std::condition_variable arrived;
    std::string found;
    // Read on a thread, so that a line that never comes costs a deadline, not the test.
    std::thread reader([&] {
        for (std::string line = sub.read_line(); !line.empty(); line = sub.read_line())
            if (line.find(wanted_port) != std::string::npos) {
                std::lock_guard guard(lock);
                found = line;
                arrived.notify_all();
            }
    });
    // The first connects may come before the subscription has reached the probes.
    for (int attempt = 0; attempt < 10; ++attempt) {
        {
            std::lock_guard guard(lock);
            if (!found.empty())
                break;
        }
        const auto connected = vardex::test::run_child([&] {
            if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
                return 100;
            // Connects, then stays a second so that its executable can still be looked at.
            const std::string script = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(target.port) + "; read -t 1 <&3";
            return vardex::test::exec_program(program, {program.string(), "-c", script}, {});
        });
        EXPECT_TRUE(WIFEXITED(connected.status) && WEXITSTATUS(connected.status) != 100) << connected.status;
        std::unique_lock guard(lock);
        arrived.wait_for(guard, 2s, [&] { return !found.empty(); });
    }
    sub.signal(SIGTERM);
    reader.join();
    std::filesystem::remove_all(forged);
    ASSERT_FALSE(found.empty()) << running.agent->err();
    EXPECT_NE(found.find("\"uid\":\"" + std::to_string(nobody->pw_uid) + "\""), std::string::npos) << found;
    EXPECT_EQ(found.find("\"uid\":\"0\""), std::string::npos) << found;
    EXPECT_NE(found.find("\"dst_ip\":\"127.0.0.1\""), std::string::npos) << found;
    EXPECT_EQ(found.find("\"dst_ip\":\"10.0.0.5\""), std::string::npos) << found;
    EXPECT_EQ(found.find("\"comm\":\"sshd\""), std::string::npos) << found;
    EXPECT_NE(found.find("\"exe\":\"" + program.string() + "\""), std::string::npos) << found;
}

} // namespace
} // namespace vardex::agent::test
