// The real vardex-ebpf on this host, against the stand-in kernel-module device:
// live events to a subscriber, the two-step stop, the module's records in between,
// and the server kept up while vardex-research is active.

#include "agent_process.hpp"
#include "line_collector.hpp"

#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <unistd.h>

namespace vardex::agent::test {
namespace {

constexpr std::int32_t exec_topic = 1024;
constexpr std::int32_t write_file_topic = 8;

const std::vector<std::string> stop_lines = {
    "Wait ebpf process program detached\n",
    "Wait ebpf file program detached\n",
    "Wait ebpf program program detached\n",
    "Wait ebpf net program detached\n",
};

// A thread of `pid` other than its main thread that does not block SIGINT; -1 when none.
pid_t thread_taking_interrupts(pid_t pid)
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        const pid_t tid = std::stoi(task.path().filename().string());
        if (tid == pid)
            continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("SigBlk:") && (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1))) == 0)
                return tid;
    }
    return -1;
}

class AgentLifecycle : public ::testing::Test {
protected:
    void start_agent()
    {
        standin(root, {"create"});
        agent = std::make_unique<agent_process>(root, std::vector<std::string>{});
        ASSERT_TRUE(agent->wait_for_out("ringbuf size is set to 4Mb\n")) << agent->err();
        // The process loader is up once it has attached its programs.
        ASSERT_TRUE(agent->wait_for_out("StartProcessBPFProg\n", 60s)) << agent->out() << agent->err();
        for (int i = 0; i < 500 && !std::filesystem::exists(root.socket()); ++i)
            usleep(20000);
    }

    // First SIGTERM: the loaders stop in order and the module channel starts being consumed.
    void stop_loaders()
    {
        agent->signal(SIGTERM);
        ASSERT_TRUE(agent->wait_for_out(stop_lines.back())) << agent->out() << agent->err();
        std::size_t from = 0;
        for (const std::string& line : stop_lines) {
            const std::size_t at = agent->out().find(line, from);
            ASSERT_NE(at, std::string::npos) << "out of order: " << line;
            from = at + line.size();
        }
    }

    std::string stop_device_consumed()
    {
        // The agent has consumed everything committed when its consumer reached the producer.
        for (int i = 0; i < 500; ++i) {
            const std::string status = standin(root, {"status"});
            std::smatch m;
            if (std::regex_search(status, m, std::regex("consumer:(\\d+) producer:(\\d+)")) && m[1] == m[2])
                return status;
            usleep(20000);
        }
        return "never consumed";
    }

    agent_root root;
    std::unique_ptr<agent_process> agent;
};

TEST_F(AgentLifecycle, PublishesLiveEventsRelaysModuleRecordsAndStopsInTwoSteps)
{
    ASSERT_NO_FATAL_FAILURE(start_agent());

    line_collector exec_lines(root.socket(), exec_topic);
    ASSERT_TRUE(exec_lines.subscribed());
    // The subscription is announced on topic 0 and reaches the loaders' topic monitors.
    ASSERT_TRUE(agent->wait_for_out("topic = ")) << agent->out();

    const std::string marker = "vardex-e2e-" + std::to_string(getpid());
    bool seen = false;
    for (int attempt = 0; attempt < 10 && !seen; ++attempt) {
        ASSERT_TRUE(run_capture("/bin/echo", {marker}, root.path()));
        seen = exec_lines.wait_for_text(marker, 1s);
    }
    EXPECT_TRUE(seen) << "no execve line for " << marker;

    // Subscribed once the loaders are gone: the write probes follow the mask at once and would
    // add the agent's own file writes to this topic.
    ASSERT_NO_FATAL_FAILURE(stop_loaders());
    line_collector module_lines(root.socket(), write_file_topic);
    ASSERT_TRUE(module_lines.subscribed());

    // Committed text is relayed; topic 0 is not published.
    standin(root, {"append", "8", "kmod-first", "append", "0", "kmod-topic-zero", "append", "8", "kmod-second"});
    ASSERT_TRUE(module_lines.wait_for_text("kmod-second", 10s));

    // A busy record holds back everything after it until it is committed.
    standin(root, {"reserve", "8", "kmod-busy", "append", "8", "kmod-after-busy"});
    EXPECT_FALSE(module_lines.wait_for_text("kmod-after-busy", 1s));
    standin(root, {"commit"});
    ASSERT_TRUE(module_lines.wait_for_text("kmod-after-busy", 10s));

    // A discarded record is skipped.
    standin(root, {"reserve", "8", "kmod-discarded", "append", "8", "kmod-after-discard", "discard"});
    ASSERT_TRUE(module_lines.wait_for_text("kmod-after-discard", 10s));

    // A record that wraps past the ring's end arrives whole.
    ASSERT_NE(stop_device_consumed(), "never consumed");
    standin(root, {"wrap"});
    ASSERT_NE(stop_device_consumed(), "never consumed");
    const std::string wrapped = "kmod-wrapped-" + std::string(300, 'w') + "-end";
    standin(root, {"append", "8", wrapped});
    ASSERT_TRUE(module_lines.wait_for_text("-end", 10s));

    std::vector<std::string> relayed;
    for (const std::string& line : module_lines.lines())
        if (line != "keepalive")
            relayed.push_back(line);
    std::vector<std::string> expected = {"kmod-first", "kmod-second", "kmod-busy", "kmod-after-busy",
                                         "kmod-after-discard", wrapped};
    EXPECT_EQ(relayed, expected);

    // Second SIGTERM: the module loop ends, vardex-research is inactive, the server
    // stops with a subscriber still connected, and the agent exits 0.
    agent->signal(SIGTERM);
    EXPECT_EQ(agent->wait_exit(30s), 0) << agent->out() << agent->err();
    const std::string out = agent->out();
    const auto last_stop_line = out.find(stop_lines.back());
    ASSERT_NE(last_stop_line, std::string::npos) << out;
    EXPECT_NE(out.find("Wait grpc server shutdown\n", last_stop_line), std::string::npos) << out;
    EXPECT_EQ(root.systemctl_arguments(), "is-active vardex-research\n");
}

TEST_F(AgentLifecycle, KeepsServingWhileResearchServiceIsActive)
{
    root.set_service_state("active");
    ASSERT_NO_FATAL_FAILURE(start_agent());
    ASSERT_NO_FATAL_FAILURE(stop_loaders());
    agent->signal(SIGTERM);
    ASSERT_TRUE(agent->wait_for_out("Wait grpc server shutdown\n")) << agent->out() << agent->err();
    for (int i = 0; i < 500 && root.systemctl_arguments().empty(); ++i)
        usleep(20000);
    EXPECT_EQ(root.systemctl_arguments(), "is-active vardex-research\n");

    // After that answer the server still takes subscriptions and relays what other local programs publish.
    line_collector late(root.socket(), write_file_topic);
    ASSERT_TRUE(late.subscribed());
    data_comm::PubSubClient publisher;
    publisher.connect(grpc::CreateChannel("unix://" + root.socket().string(), grpc::InsecureChannelCredentials()));
    bool relayed = false;
    for (int attempt = 0; attempt < 10 && !relayed; ++attempt) {
        publisher.Publish(write_file_topic, "still-serving");
        relayed = late.wait_for_text("still-serving", 1s);
    }
    EXPECT_TRUE(relayed);
    EXPECT_TRUE(agent->running());
}

// SIGINT has one owner in the agent: a SIGINT that reaches any thread but the main thread's
// wait while the probes run ends the process at once, as it always did.
TEST_F(AgentLifecycle, InterruptOnAnotherThreadEndsTheProcessWithStatusTwo)
{
    ASSERT_NO_FATAL_FAILURE(start_agent());
    const pid_t thread = thread_taking_interrupts(agent->pid());
    ASSERT_GT(thread, 0) << "every thread blocks SIGINT";
    ASSERT_EQ(::syscall(SYS_tgkill, agent->pid(), thread, SIGINT), 0);
    EXPECT_EQ(agent->wait_exit(), 2) << agent->out() << agent->err();
    EXPECT_NE(agent->out().find("\nReceived SIGINT, cleaning up...\n"), std::string::npos) << agent->out();
}

} // namespace
} // namespace vardex::agent::test
