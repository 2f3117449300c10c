// Starts the real vardex-ebpf under a temporary root, subscribes to execve lines and
// runs /bin/true at increasing controlled rates. For each rate it prints the lines
// delivered, the probes' lost-event counters (the judge of loss) and the agent's CPU
// time per thousand delivered lines (every execve on the host counts, not only ours);
// the highest achieved rate delivered whole is the sustained figure.
//   bench_agent_exec_storm [SECONDS_PER_RATE] [RATE...]

#include "grpc_comm/pubsub_client.hpp"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <fcntl.h>
#include <spawn.h>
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

constexpr std::int32_t exec_topic = 1024;

// Gives the child's pid, or -1 when it could not be started. The first argument must be a path,
// because posix_spawn does not search PATH. With a null output the child shares this process's
// stdout and stderr.
pid_t spawn(const std::vector<std::string>& arguments, const char* output)
{
    // The array borrows the characters of the strings, so arguments must stay alive until
    // posix_spawn returns.
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output != nullptr) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Stderr is copied from stdout after the open above, since file actions run in the order
        // they were added; the other way round, errors would miss the file.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with no signal blocked, whatever the calling thread blocks, and in its own
    // session, so a Ctrl-C at the terminal does not reach it.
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

// Gives the raw wait status, which is 0 only for a normal exit with code 0, or -1 when the program
// could not be started.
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
    // The command name in parentheses may itself hold spaces or brackets, so reading starts two
    // characters after the last ')', at field 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    // Both times are in clock ticks: at 100 ticks a second, a utime of 150 and an stime of 50 give
    // 2.0 s.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Sum of every loaded per-CPU map named lost_events (the probes' own loss counters).
unsigned long long lost_events_total()
{
    unsigned long long total = 0;
    const int cpus = libbpf_num_possible_cpus();
    __u32 id = 0;
    // The walk starts after id 0 and takes each next higher id until the kernel has no more. A map
    // that went away in between gives no descriptor and is skipped.
    while (bpf_map_get_next_id(id, &id) == 0) {
        const int fd = bpf_map_get_fd_by_id(id);
        if (fd < 0)
            continue;
        bpf_map_info info = {};
        __u32 length = sizeof info;
        if (bpf_obj_get_info_by_fd(fd, &info, &length) == 0 && std::string(info.name) == "lost_events" &&
            info.value_size == sizeof(std::uint64_t)) {
            // A lookup in a per-CPU map fills in one value for each possible CPU, not just those
            // online, so the buffer must have room for them all.
            std::vector<std::uint64_t> values(static_cast<std::size_t>(cpus));
            for (__u32 key = 0; key < info.max_entries; ++key)
                if (bpf_map_lookup_elem(fd, &key, values.data()) == 0)
                    for (std::uint64_t v : values)
                        total += v;
        }
        // An open descriptor keeps the map alive in the kernel, so each one is closed before the
        // next id.
        close(fd);
    }
    return total;
}

// Counts lines on a thread of its own while the generators run; the counters are atomic because
// run_rate reads them from another thread.
class counting_subscriber {
public:
    // The thread starts only when there is a stream to read. Without one ok() is false and the
    // destructor has nothing to stop.
    counting_subscriber(const std::string& socket, const std::string& marker) : marker_(marker)
    {
        client_.connect(grpc::CreateChannel("unix://" + socket, grpc::InsecureChannelCredentials()));
        reader_ = client_.open_stream(exec_topic).reader;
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
            // Read blocks until a message comes or the stream ends, so the stream is cancelled
            // before the join, which could otherwise wait forever. It is finished only once the
            // thread has stopped using the reader.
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

// What one rate added to the running counters; cpu_per_thousand is in seconds.
struct rate_result {
    unsigned long long sent = 0;
    unsigned long long delivered = 0;
    unsigned long long all_lines = 0;
    unsigned long long lost = 0;
    double cpu_per_thousand = 0;
};

// One pacing thread per generator; each keeps its own children and reaps them as it goes.
unsigned long long generate(const std::string& marker, int rate, std::chrono::steady_clock::time_point end)
{
    // At 25 a second the period is 40 ms.
    const auto period = std::chrono::nanoseconds(1'000'000'000LL / rate);
    auto next = std::chrono::steady_clock::now();
    unsigned long long sent = 0;
    std::vector<pid_t> children;
    while (std::chrono::steady_clock::now() < end) {
        if (const pid_t pid = spawn({"/bin/true", marker}, nullptr); pid > 0) {
            children.push_back(pid);
            ++sent;
        }
        // Finished children are reaped without blocking, so that zombies do not pile up during a
        // storm. A waitpid error also drops the pid from the list.
        for (auto it = children.begin(); it != children.end();)
            it = waitpid(*it, nullptr, WNOHANG) != 0 ? children.erase(it) : it + 1;
        // The next start is counted from the planned time, not from now: a thread that falls
        // behind skips its sleeps until it has caught up, which keeps the average rate.
        next += period;
        std::this_thread::sleep_until(next);
    }
    // Those still running are waited for, so no child outlives the rate that started it.
    for (pid_t pid : children)
        waitpid(pid, nullptr, 0);
    return sent;
}

rate_result run_rate(pid_t agent, counting_subscriber& subscriber, const std::string& marker, int rate,
                     int seconds)
{
    constexpr int generators = 4;
    rate_result result;
    const unsigned long long delivered_before = subscriber.count();
    const unsigned long long all_before = subscriber.all();
    const unsigned long long lost_before = lost_events_total();
    const double cpu_before = cpu_seconds(agent);
    // One shared deadline, set before the threads start, makes them all stop together.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    std::atomic<unsigned long long> sent{0};
    // The rate is split in whole numbers: 1000 gives 250 to each thread, 250 gives 62 to each and
    // so 248 in all. A thread gets at least 1, which also keeps the period's division from a zero
    // rate.
    for (int i = 0; i < generators; ++i)
        threads.emplace_back([&] { sent += generate(marker, std::max(1, rate / generators), end); });
    for (std::thread& thread : threads)
        thread.join();
    result.sent = sent.load();
    // Drain: stop once the count has been still for a second.
    unsigned long long seen = subscriber.count();
    // Ten equal readings in a row, 100 ms apart, end the wait; a single new marked line sets quiet
    // back to 0. Without it, lines still queued would look lost and would be credited to the next
    // rate.
    for (int quiet = 0; quiet < 10;) {
        std::this_thread::sleep_for(100ms);
        const unsigned long long now = subscriber.count();
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
    }
    result.delivered = subscriber.count() - delivered_before;
    result.all_lines = subscriber.all() - all_before;
    result.lost = lost_events_total() - lost_before;
    // CPU time is read after the drain, so work on late lines is included. The divisor is at least
    // 1 in case no line came.
    result.cpu_per_thousand =
        (cpu_seconds(agent) - cpu_before) * 1000.0 / static_cast<double>(std::max(1ULL, result.all_lines));
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
    std::vector<int> rates;
    for (int i = 2; i < argc; ++i)
        rates.push_back(std::atoi(argv[i]));
    if (rates.empty())
        rates = {100, 250, 500, 1000, 2000, 4000};

    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/vardex-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    const fs::path root = pattern;
    fs::create_directories(root / "var/run");
    fs::create_directories(root / "var/log/vardex/logs");
    // Set before anything is started, because children get their environment from this process.
    setenv("VARDEX_ROOT", root.c_str(), 1);
    if (run_to_end({VARDEX_STANDIN_PROGRAM, "create"}) != 0)
        return 1;
    const std::string log = (root / "agent.log").string();
    const pid_t agent = spawn({VARDEX_EBPF_PROGRAM}, log.c_str());
    // Polls the log for the loader's start message for up to 30 s, then goes on either way.
    for (int i = 0; i < 600 && read_text(log).find("StartProcessBPFProg") == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);

    const std::string marker = "vardex-bench-" + std::to_string(getpid());
    int status = 0;
    {
        // The inner block ends the subscription while the agent is still running to serve it.
        counting_subscriber subscriber((root / "var/run/vardex.sock").string(), marker);
        if (!subscriber.ok()) {
            std::fprintf(stderr, "cannot subscribe\n%s", read_text(log).c_str());
            status = 1;
        } else {
            std::this_thread::sleep_for(1s);  // the subscription reaches the probes through topic 0
            std::printf("%8s %9s %8s %10s %10s %6s %9s %15s\n", "asked/s", "achieved", "sent", "delivered",
                        "all lines", "lost", "verdict", "cpu ms/1000 ev");
            int sustained = 0;
            for (int rate : rates) {
                const rate_result r = run_rate(agent, subscriber, marker, rate, seconds);
                // Both tests must hold: the probes counted no loss, and at least as many marked
                // lines arrived as processes were started.
                const bool whole = r.lost == 0 && r.delivered >= r.sent;
                // The figure is the rate achieved, not the one asked: 2900 sent in 3 s count as
                // 966.
                if (whole)
                    sustained = std::max(sustained, static_cast<int>(r.sent / static_cast<unsigned>(seconds)));
                // The CPU figure goes from seconds to milliseconds here: 0.5 s over 10000 lines is
                // 0.05 s per thousand, printed as 50.0.
                std::printf("%8d %9.0f %8llu %10llu %10llu %6llu %9s %15.1f\n", rate,
                            static_cast<double>(r.sent) / seconds, r.sent, r.delivered, r.all_lines, r.lost,
                            whole ? "no loss" : "LOSS", r.cpu_per_thousand * 1000.0);
                std::fflush(stdout);
            }
            std::printf("highest rate delivered without loss: %d execve/s\n", sustained);
        }
    }
    kill(agent, SIGTERM);
    std::this_thread::sleep_for(2s);
    kill(agent, SIGTERM);
    // The agent has ended before its root, with the log and socket, is removed.
    waitpid(agent, nullptr, 0);
    fs::remove_all(root);
    return status;
}
