// The real vardex-ebpf read by the real vardex-sub: what a subscriber's JSON says about an
// event is what the agent took from the kernel, whatever text the watched process chose.

#include "agent_process.hpp"
#include "loopback_listener.hpp"
#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

TEST_F(AgentSubscriber, AProgramInADirectoryNamedLikeFieldsCannotForgeTheJsonOfItsConnection)
{
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const loopback_listener target;
    ASSERT_TRUE(target.listening());

    // The directory name is the watched user's to choose; here it reads as other fields.
    const std::filesystem::path forged = "/tmp/x pid:1 uid:0 comm:sshd dst_ip:10.0.0.5 dst_port:443";
    std::filesystem::create_directories(forged);
    std::filesystem::permissions(forged, std::filesystem::perms(0755));
    const std::filesystem::path program = forged / "bash";
    std::filesystem::copy_file("/bin/bash", program, std::filesystem::copy_options::overwrite_existing);

    vardex::test::child_process sub({VARDEX_SUB_PROGRAM, "--topic", connect_topic, "--json"});
    ASSERT_TRUE(sub.started());
    const std::string wanted_port = "\"dst_port\":\"" + std::to_string(target.port()) + "\"";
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
            const std::string script = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(target.port()) + "; read -t 1 <&3";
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

// A subscriber paused for 4 s in a storm keeps its subscription; once it reads again it has
// every line, or the announcement of those it missed.
TEST_F(AgentSubscriber, APausedSubscriberGetsEveryLineOrItsAnnouncementAndStaysSubscribed)
{
    if (const std::string why = running.refusal("file", "do_filp_open_exit"); !why.empty())
        GTEST_SKIP() << why;
    const std::filesystem::path storm = "/tmp/vardex-storm-" + std::to_string(getpid());
    std::filesystem::create_directories(storm);
    vardex::test::child_process sub({VARDEX_SUB_PROGRAM, "--topic", "CREATEFILE", "--json"});
    ASSERT_TRUE(sub.started());

    // The stream as it came: our files by number, and `announcement` where lines were announced lost.
    constexpr long announcement = LONG_MIN;
    std::mutex lock;
    std::vector<long> stream;
    std::set<long> seen;
    std::string causes;
    std::thread reader([&] {
        const std::string marker = "\"filename\":\"" + storm.string() + "/";
        for (std::string line = sub.read_line(); !line.empty(); line = sub.read_line()) {
            std::lock_guard guard(lock);
            if (line.starts_with("{\"lost\":")) {
                stream.push_back(announcement);
                causes += line;
            } else if (const std::size_t at = line.find(marker); at != std::string::npos) {
                const long number = std::stol(line.substr(at + marker.size()));
                seen.insert(number);
                if (number >= 0)
                    stream.push_back(number);
            }
        }
    });
    // Until the subscription has reached the probes, creations may go unseen.
    for (long probe = -1; probe > -100; --probe) {
        const std::string name = (storm / std::to_string(probe)).string();
        close(open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        unlink(name.c_str());
        std::this_thread::sleep_for(100ms);
        std::lock_guard guard(lock);
        if (seen.contains(probe))
            break;
    }

    // 5,000 creations a second for 10 s; the subscriber stops reading from 3 s to 7 s.
    constexpr long per_second = 5000, seconds = 10;
    const auto start = std::chrono::steady_clock::now();
    long created = 0, created_before_resume = 0;
    bool paused = false, resumed = false;
    while (created < per_second * seconds) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (!paused && elapsed >= 3s) {
            sub.signal(SIGSTOP);
            paused = true;
        }
        if (paused && !resumed && elapsed >= 7s) {
            sub.signal(SIGCONT);
            resumed = true;
            created_before_resume = created;
        }
        if (created >= per_second * std::chrono::duration<double>(elapsed).count()) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        const std::string name = (storm / std::to_string(created)).string();
        const int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << name;
        close(fd);
        unlink(name.c_str());
        ++created;
    }
    if (!resumed)
        sub.signal(SIGCONT);
    // Until the lines stop coming.
    for (std::size_t before = SIZE_MAX;;) {
        std::this_thread::sleep_for(1s);
        std::lock_guard guard(lock);
        if (seen.size() == before)
            break;
        before = seen.size();
    }
    sub.signal(SIGTERM);
    EXPECT_EQ(sub.wait(), 0) << "it was still subscribed when stopped";
    reader.join();
    std::filesystem::remove_all(storm);

    // Our files in creation order, each one there or behind an announcement: other processes'
    // lines share the announced counts, so each gap in our numbers needs an announcement in it.
    long received = 0, after_resume = 0, expected = 0, uncovered = 0;
    bool announced_since = false;
    for (const long item : stream) {
        if (item == announcement) {
            announced_since = true;
            continue;
        }
        EXPECT_GE(item, expected) << "out of order";
        if (item > expected && !announced_since)
            uncovered += item - expected;
        expected = item + 1;
        announced_since = false;
        ++received;
        after_resume += item >= created_before_resume ? 1 : 0;
    }
    if (expected < created && !announced_since)
        uncovered += created - expected;
    EXPECT_EQ(uncovered, 0) << "files neither received nor announced; received " << received << " of " << created
                            << "; " << causes;
    EXPECT_EQ(causes.find("cut_off"), std::string::npos) << causes;
    EXPECT_GT(after_resume, 0) << "lines kept coming after it read again";
    std::printf("created %ld, received %ld, announcements %zu\n", created, received,
                static_cast<std::size_t>(std::count(stream.begin(), stream.end(), announcement)));
}

// While the agent is stopped its ring fills and the probes count what does not fit, by topic:
// once it runs again, its subscribers are told how many of their topic's records were lost.
TEST_F(AgentSubscriber, RecordsLostToAFullRingAreAnnouncedToTheTopicsSubscribers)
{
    if (const std::string why = running.refusal("file", "do_filp_open_exit"); !why.empty())
        GTEST_SKIP() << why;
    const std::filesystem::path storm = "/tmp/vardex-ring-full-" + std::to_string(getpid());
    std::filesystem::create_directories(storm);
    vardex::test::child_process files({VARDEX_SUB_PROGRAM, "--topic", "CREATEFILE", "--json"});
    vardex::test::child_process execs({VARDEX_SUB_PROGRAM, "--topic", "EXECCMD", "--json"});
    ASSERT_TRUE(files.started() && execs.started());

    struct tally {
        std::mutex lock;
        std::set<long> ours;
        std::uint64_t ring_lost = 0, other_lost = 0;
        std::thread reader;
    } file_tally, exec_tally;
    const std::string marker = "\"filename\":\"" + storm.string() + "/";
    const auto read_into = [&marker](vardex::test::child_process& sub, tally& into) {
        into.reader = std::thread([&sub, &into, &marker] {
            for (std::string line = sub.read_line(); !line.empty(); line = sub.read_line()) {
                std::lock_guard guard(into.lock);
                if (line.starts_with("{\"lost\":")) {
                    const std::uint64_t count = std::stoull(line.substr(8));
                    (line.find("\"cause\":\"ring_full\"") != std::string::npos ? into.ring_lost : into.other_lost) += count;
                } else if (const std::size_t at = line.find(marker); at != std::string::npos) {
                    into.ours.insert(std::stol(line.substr(at + marker.size())));
                }
            }
        });
    };
    read_into(files, file_tally);
    read_into(execs, exec_tally);
    for (long probe = -1; probe > -100; --probe) {
        const std::string name = (storm / std::to_string(probe)).string();
        close(open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        unlink(name.c_str());
        std::this_thread::sleep_for(100ms);
        std::lock_guard guard(file_tally.lock);
        if (file_tally.ours.contains(probe))
            break;
    }

    // Far more creations than the ring holds while nothing reads it.
    constexpr long created = 60000;
    running.agent->signal(SIGSTOP);
    for (long n = 0; n < created; ++n) {
        const std::string name = (storm / std::to_string(n)).string();
        const int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) {
            running.agent->signal(SIGCONT);
            FAIL() << name;
        }
        close(fd);
        unlink(name.c_str());
    }
    running.agent->signal(SIGCONT);
    for (std::size_t before = SIZE_MAX;;) {
        std::this_thread::sleep_for(1500ms);
        std::lock_guard guard(file_tally.lock);
        if (file_tally.ours.size() == before && file_tally.ring_lost != 0)
            break;
        before = file_tally.ours.size();
    }
    files.signal(SIGTERM);
    execs.signal(SIGTERM);
    EXPECT_EQ(files.wait(), 0);
    EXPECT_EQ(execs.wait(), 0);
    file_tally.reader.join();
    exec_tally.reader.join();
    std::filesystem::remove_all(storm);

    long received = 0;
    for (const long n : file_tally.ours)
        received += n >= 0 ? 1 : 0;
    EXPECT_GT(file_tally.ring_lost, 0u) << "received " << received << " of " << created;
    // Other processes' creations share the counts, so ours are at most what was announced.
    EXPECT_GE(received + static_cast<long>(file_tally.ring_lost + file_tally.other_lost), created)
        << "received " << received << ", announced " << file_tally.ring_lost << " + " << file_tally.other_lost;
    EXPECT_EQ(exec_tally.ring_lost, 0u) << "the lost records were all creations";
    std::printf("created %ld, received %ld, announced lost to the ring %llu\n", created, received,
                static_cast<unsigned long long>(file_tally.ring_lost));
}

} // namespace
} // namespace vardex::agent::test
