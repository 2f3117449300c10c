// The real vardex-ebpf under a temporary root, read by the real vardex-sub.
#include "piped_process.hpp"
#include "process_stats.hpp"
#include "storm_tool.hpp"
#include "tracefs.hpp"

#include <arpa/inet.h>
#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& file)
{
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Ids of the BPF maps `pid` holds open (other programs on the machine may load probes too).
std::vector<__u32> map_ids_of(pid_t pid)
{
    std::vector<__u32> ids;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo", error)) {
        std::ifstream info(entry.path());
        std::string line;
        while (std::getline(info, line))
            if (line.rfind("map_id:", 0) == 0)
                ids.push_back(static_cast<__u32>(std::stoul(line.substr(7))));
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// Sum of the agent's per-CPU maps named lost_events (the probes' own loss counters).
unsigned long long lost_events_total(pid_t agent)
{
    unsigned long long total = 0;
    const int cpus = libbpf_num_possible_cpus();
    for (const __u32 id : map_ids_of(agent)) {
        const int fd = bpf_map_get_fd_by_id(id);
        if (fd < 0)
            continue;
        bpf_map_info info = {};
        __u32 length = sizeof info;
        if (bpf_obj_get_info_by_fd(fd, &info, &length) == 0 && std::string(info.name) == "lost_events" &&
            info.value_size == sizeof(std::uint64_t)) {
            std::vector<std::uint64_t> values(static_cast<std::size_t>(cpus));
            for (__u32 key = 0; key < info.max_entries; ++key)
                if (bpf_map_lookup_elem(fd, &key, values.data()) == 0)
                    for (std::uint64_t v : values)
                        total += v;
        }
        close(fd);
    }
    return total;
}

class agent_watch : public storm_watch {
public:
    agent_watch(pid_t agent, const std::string& sub_program, const load_target& target) : agent_(agent)
    {
        // A connect line names no file; its destination port is what is ours.
        counted_ = std::string(target.kind->name) == "connect"
                       ? "dst_port:" + std::to_string(ntohs(target.listener.sin_port)) + " "
                       : target.marker;
        sub_ = std::make_unique<piped_process>(
            std::vector<std::string>{sub_program, "--topic", std::to_string(target.kind->topic)},
            [this](std::string_view line) {
                // Lines the service dropped for this subscriber are announced in its stream;
                // ring_full notices repeat what lost_events counts.
                if (line.starts_with("lines_lost:")) {
                    if (line.find(" cause:ring_full") == std::string_view::npos)
                        dropped_.fetch_add(std::strtoull(line.data() + 11, nullptr, 10), std::memory_order_relaxed);
                    return;
                }
                all_.fetch_add(1, std::memory_order_relaxed);
                if (line.find(counted_) != std::string_view::npos)
                    ours_.fetch_add(1, std::memory_order_relaxed);
            });
        // The subscription reaches the probes through topic 0.
        std::this_thread::sleep_for(1500ms);
    }
    storm_totals totals() override
    {
        return {ours_.load(), all_.load(), lost_events_total(agent_) + dropped_.load(), cpu_seconds(agent_),
                cpu_seconds(sub_->pid())};
    }
    pid_t tool_pid() const override { return agent_; }

private:
    pid_t agent_;
    std::string counted_;
    std::atomic<unsigned long long> ours_{0};
    std::atomic<unsigned long long> all_{0};
    std::atomic<unsigned long long> dropped_{0};
    std::unique_ptr<piped_process> sub_;
};

class agent_tool : public storm_tool {
public:
    agent_tool(std::string label, std::string agent_program, std::string sub_program)
        : label_(std::move(label)), sub_program_(std::move(sub_program))
    {
        // The agent's tracepoint programs attach through tracefs, which a fresh machine may not mount.
        probe_test::mount_tracefs();
        char pattern[] = "/tmp/vardex-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            problem_ = "no temporary root";
            return;
        }
        root_ = pattern;
        fs::create_directories(root_ / "var/run");
        fs::create_directories(root_ / "var/log/vardex/logs");
        setenv("VARDEX_ROOT", root_.c_str(), 1);
        if (run_to_end({VARDEX_STANDIN_PROGRAM, "create"}) != 0) {
            problem_ = "the module stand-in did not start";
            return;
        }
        const std::string log = (root_ / "agent.log").string();
        // The program may be followed by its options ("vardex-ebpf --metrics 127.0.0.1:9464").
        std::vector<std::string> command;
        std::istringstream words(agent_program);
        for (std::string word; words >> word;)
            command.push_back(word);
        agent_ = spawn(command, log.c_str());
        // All four loaders have attached once the last of them has started.
        for (const char* started : {"StartProcessBPFProg", "StartFileBPFProg", "StartNetBPFProg", "StartProgramBPFProg"})
            for (int i = 0; i < 2400 && read_text(log).find(started) == std::string::npos; ++i)
                std::this_thread::sleep_for(50ms);
        for (int i = 0; i < 500 && !fs::exists(root_ / "var/run/vardex.sock"); ++i)
            std::this_thread::sleep_for(20ms);
        if (agent_ <= 0 || !fs::exists(root_ / "var/run/vardex.sock"))
            problem_ = "the agent did not start:\n" + read_text(log);
    }
    ~agent_tool() override
    {
        if (agent_ > 0) {
            // The second request ends the module relay that the first one starts.
            kill(agent_, SIGTERM);
            std::this_thread::sleep_for(2s);
            kill(agent_, SIGTERM);
            waitpid(agent_, nullptr, 0);
        }
        if (!root_.empty())
            fs::remove_all(root_);
    }
    std::string name() const override { return label_; }
    std::string unavailable() const override { return problem_; }
    std::unique_ptr<storm_watch> watch(const load_target& target) override
    {
        setenv("VARDEX_ROOT", root_.c_str(), 1);
        return std::make_unique<agent_watch>(agent_, sub_program_, target);
    }

private:
    std::string label_;
    std::string sub_program_;
    fs::path root_;
    pid_t agent_ = -1;
    std::string problem_;
};

} // namespace

std::unique_ptr<storm_tool> make_agent_tool(const std::string& label, const std::string& agent_program,
                                            const std::string& sub_program)
{
    return std::make_unique<agent_tool>(label, agent_program, sub_program);
}
