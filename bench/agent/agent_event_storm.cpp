// Starts the real vardex-ebpf under a temporary root, subscribes to one event topic
// and makes that kind of event at increasing controlled rates: exec runs /bin/true,
// open creates (and removes) files, connect makes TCP connections on loopback. For
// each rate it prints the lines delivered, the probes' lost-event counters (the
// judge of loss) and the agent's CPU time per thousand lines on the topic (every such
// event on the machine counts, not only ours); the highest achieved rate delivered
// whole is the sustained figure.
//   bench_agent_event_storm [exec|open|connect] [SECONDS_PER_RATE] [RATE...]
// With VARDEX_STORM_COMPARE_METRICS set, a second sweep runs the agent with --metrics and
// the CPU time per thousand lines of both sweeps is compared per rate.

#include "child_process.hpp"
#include "loopback_port.hpp"
#include "grpc_comm/pubsub_client.hpp"

#include <bpf/bpf.h>
#include <arpa/inet.h>
#include <bpf/libbpf.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One kind of load: the topic its lines come on and one event made by a generator.
struct load_kind {
    const char* name;
    std::int32_t topic;
    const char* unit;
};

constexpr load_kind kinds[] = {
    {"exec", 1024, "execve/s"},
    {"open", 1, "file creations/s"},
    {"connect", 8192, "connects/s"},
};

pid_t spawn(const std::vector<std::string>& arguments, const char* output)
{
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output != nullptr) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int run_to_end(const std::vector<std::string>& arguments)
{
    const pid_t pid = spawn(arguments, nullptr);
    int status = -1;
    if (pid > 0)
        waitpid(pid, &status, 0);
    return status;
}

std::string read_text(const fs::path& file)
{
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// User plus system time of `pid`, in seconds.
double cpu_seconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Ids of the BPF maps `pid` holds open (other programs on the machine may load probes too).
std::vector<__u32> map_ids_of(pid_t pid)
{
    std::vector<__u32> ids;
    std::error_code error;
    for (const fs::directory_entry& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo", error)) {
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

class counting_subscriber {
public:
    counting_subscriber(const std::string& socket, std::int32_t topic, const std::string& marker) : marker_(marker)
    {
        client_.connect(grpc::CreateChannel("unix://" + socket, grpc::InsecureChannelCredentials()));
        reader_ = client_.open_stream(topic).reader;
        if (reader_)
            thread_ = std::thread([this] {
                data_comm::Message message;
                while (reader_->Read(&message)) {
                    ++all_;
                    if (message.text().find(marker_) != std::string::npos)
                        ++count_;
                }
            });
    }
    ~counting_subscriber()
    {
        if (thread_.joinable()) {
            client_.cancel_stream();
            thread_.join();
            client_.finish_stream(*reader_);
        }
    }
    bool ok() const { return reader_ != nullptr; }
    unsigned long long count() const { return count_.load(); }
    unsigned long long all() const { return all_.load(); }

private:
    std::string marker_;
    data_comm::PubSubClient client_;
    std::unique_ptr<data_comm::MessageReader> reader_;
    std::atomic<unsigned long long> count_{0};
    std::atomic<unsigned long long> all_{0};
    std::thread thread_;
};

struct rate_result {
    unsigned long long sent = 0;
    unsigned long long delivered = 0;
    unsigned long long all_lines = 0;
    unsigned long long lost = 0;
    double cpu_per_thousand = 0;
};

// What the generators need: the marker their events carry and, for connects, the listener.
struct load_target {
    const load_kind* kind = nullptr;
    std::string marker;
    sockaddr_in listener{};
};

// Makes one event of the target's kind; an exec leaves a child in `children` to reap.
// File names never repeat within a run: the agent drops a creation it has just reported.
bool make_event(const load_target& target, std::vector<pid_t>& children)
{
    static std::atomic<unsigned long long> file_number{0};
    const std::string kind = target.kind->name;
    if (kind == "exec") {
        const pid_t pid = spawn({"/bin/true", target.marker}, nullptr);
        if (pid > 0)
            children.push_back(pid);
        return pid > 0;
    }
    if (kind == "open") {
        const std::string path = "/tmp/" + target.marker + "-" + std::to_string(file_number++);
        const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        close(fd);
        unlink(path.c_str());
        return true;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool made =
        fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&target.listener), sizeof target.listener) == 0;
    if (fd >= 0)
        close(fd);
    return made;
}

// One pacing thread per generator; each keeps its own children and reaps them as it goes.
unsigned long long generate(const load_target& target, int rate, std::chrono::steady_clock::time_point end)
{
    const auto period = std::chrono::nanoseconds(1'000'000'000LL / rate);
    auto next = std::chrono::steady_clock::now();
    unsigned long long sent = 0;
    std::vector<pid_t> children;
    while (std::chrono::steady_clock::now() < end) {
        if (make_event(target, children))
            ++sent;
        for (auto it = children.begin(); it != children.end();)
            it = waitpid(*it, nullptr, WNOHANG) != 0 ? children.erase(it) : it + 1;
        next += period;
        std::this_thread::sleep_until(next);
    }
    for (pid_t pid : children)
        waitpid(pid, nullptr, 0);
    return sent;
}

// Accepts and closes connections on loopback until destroyed.
class loopback_listener {
public:
    loopback_listener()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address_.sin_family = AF_INET;
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address_;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_) != 0 ||
            listen(fd_, 4096) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length) != 0)
            return;
        thread_ = std::thread([this] {
            for (;;) {
                const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    return;
                close(client);
            }
        });
    }
    ~loopback_listener()
    {
        if (fd_ >= 0)
            shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return thread_.joinable(); }
    const sockaddr_in& address() const { return address_; }

private:
    int fd_ = -1;
    sockaddr_in address_{};
    std::thread thread_;
};

rate_result run_rate(pid_t agent, counting_subscriber& subscriber, const load_target& target, int rate,
                     int seconds)
{
    constexpr int generators = 4;
    rate_result result;
    const unsigned long long delivered_before = subscriber.count();
    const unsigned long long all_before = subscriber.all();
    const unsigned long long lost_before = lost_events_total(agent);
    const double cpu_before = cpu_seconds(agent);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    std::atomic<unsigned long long> sent{0};
    for (int i = 0; i < generators; ++i)
        threads.emplace_back([&] { sent += generate(target, std::max(1, rate / generators), end); });
    for (std::thread& thread : threads)
        thread.join();
    result.sent = sent.load();
    // Drain: stop once everything sent has arrived and the count has been still for a
    // second, or after five still seconds (a busy machine may hold the agent back).
    unsigned long long seen = subscriber.count();
    for (int quiet = 0; quiet < 50;) {
        std::this_thread::sleep_for(100ms);
        const unsigned long long now = subscriber.count();
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
        if (quiet >= 10 && now - delivered_before >= result.sent)
            break;
    }
    result.delivered = subscriber.count() - delivered_before;
    result.all_lines = subscriber.all() - all_before;
    result.lost = lost_events_total(agent) - lost_before;
    result.cpu_per_thousand =
        (cpu_seconds(agent) - cpu_before) * 1000.0 / static_cast<double>(std::max(1ULL, result.all_lines));
    return result;
}

const load_kind* find_kind(const std::string& name)
{
    for (const load_kind& kind : kinds)
        if (name == kind.name)
            return &kind;
    return nullptr;
}

} // namespace

// One sweep over the rates with a fresh agent started with `agent_arguments`; empty when the
// subscriber or the listener could not be set up.
std::vector<rate_result> sweep(const fs::path& root, const load_kind* kind, int seconds, const std::vector<int>& rates,
                               const std::vector<std::string>& agent_arguments)
{
    const std::string log = (root / "agent.log").string();
    std::vector<std::string> command = {VARDEX_EBPF_PROGRAM};
    command.insert(command.end(), agent_arguments.begin(), agent_arguments.end());
    const pid_t agent = spawn(command, log.c_str());
    // All four loaders have attached once the last of them has started.
    for (const char* started : {"StartProcessBPFProg", "StartFileBPFProg", "StartNetBPFProg", "StartProgramBPFProg"})
        for (int i = 0; i < 2400 && read_text(log).find(started) == std::string::npos; ++i)
            std::this_thread::sleep_for(50ms);

    loopback_listener listener;
    load_target target;
    target.kind = kind;
    target.marker = "vardex-bench-" + std::to_string(getpid());
    target.listener = listener.address();
    // A connect line names no file; its destination port is what is ours.
    const std::string counted = std::string(kind->name) == "connect"
                                    ? "dst_port:" + std::to_string(ntohs(listener.address().sin_port)) + " "
                                    : target.marker;
    std::vector<rate_result> results;
    {
        counting_subscriber subscriber((root / "var/run/vardex.sock").string(), kind->topic, counted);
        if (!subscriber.ok() || !listener.ok()) {
            std::fprintf(stderr, "cannot subscribe or listen\n%s", read_text(log).c_str());
        } else {
            std::this_thread::sleep_for(1s);  // the subscription reaches the probes through topic 0
            std::printf("load: %s, %d s per rate, agent options:", kind->name, seconds);
            for (const std::string& argument : agent_arguments)
                std::printf(" %s", argument.c_str());
            std::printf("\n");
            std::printf("%8s %9s %8s %10s %10s %6s %9s %15s\n", "asked/s", "achieved", "sent", "delivered",
                        "all lines", "lost", "verdict", "cpu ms/1000 ev");
            int sustained = 0;
            for (int rate : rates) {
                const rate_result r = run_rate(agent, subscriber, target, rate, seconds);
                results.push_back(r);
                const bool whole = r.lost == 0 && r.delivered >= r.sent;
                if (whole)
                    sustained = std::max(sustained, static_cast<int>(r.sent / static_cast<unsigned>(seconds)));
                std::printf("%8d %9.0f %8llu %10llu %10llu %6llu %9s %15.1f\n", rate,
                            static_cast<double>(r.sent) / seconds, r.sent, r.delivered, r.all_lines, r.lost,
                            whole ? "no loss" : "LOSS", r.cpu_per_thousand * 1000.0);
                std::fflush(stdout);
            }
            std::printf("highest rate delivered without loss: %d %s\n", sustained, kind->unit);
        }
    }
    kill(agent, SIGTERM);
    std::this_thread::sleep_for(2s);
    kill(agent, SIGTERM);
    waitpid(agent, nullptr, 0);
    fs::remove(log);
    return results;
}

int main(int argc, char** argv)
{
    const load_kind* kind = find_kind(argc > 1 ? argv[1] : "exec");
    if (kind == nullptr) {
        std::fprintf(stderr, "usage: %s [exec|open|connect] [SECONDS_PER_RATE] [RATE...]\n", argv[0]);
        return 2;
    }
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::vector<int> rates;
    for (int i = 3; i < argc; ++i)
        rates.push_back(std::max(1, std::atoi(argv[i])));
    if (rates.empty())
        rates = {100, 250, 500, 1000, 2000, 4000};

    // The agent's tracepoint programs attach through tracefs, which a fresh machine may not mount.
    probe_test::mount_tracefs();

    char pattern[] = "/tmp/vardex-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    const fs::path root = pattern;
    fs::create_directories(root / "var/run");
    fs::create_directories(root / "var/log/vardex/logs");
    setenv("VARDEX_ROOT", root.c_str(), 1);
    if (run_to_end({VARDEX_STANDIN_PROGRAM, "create"}) != 0)
        return 1;
    const std::vector<rate_result> plain = sweep(root, kind, seconds, rates, {});
    int status = plain.empty() ? 1 : 0;
    // The cost of serving metrics: the same sweep with --metrics, and the CPU ratio per rate.
    if (status == 0 && std::getenv("VARDEX_STORM_COMPARE_METRICS") != nullptr) {
        const std::vector<rate_result> measured =
            sweep(root, kind, seconds, rates, {"--metrics", "127.0.0.1:" + std::to_string(vardex::test::free_loopback_port())});
        status = measured.empty() ? 1 : 0;
        std::printf("%8s %22s\n", "asked/s", "cpu with/without metrics");
        for (std::size_t i = 0; i < measured.size() && i < plain.size(); ++i)
            std::printf("%8d %22.2f\n", rates[i],
                        plain[i].cpu_per_thousand > 0 ? measured[i].cpu_per_thousand / plain[i].cpu_per_thousand : 0.0);
    }
    fs::remove_all(root);
    return status;
}
