// Request latency of the running daemon: datagram sent -> completion line in its log.
// The daemon runs in the foreground; a reader thread timestamps every completion line.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// Completion lines seen in the daemon's log, by argument.
class completion_board {
public:
    // Runs on the daemon's reader thread. A repeated argument overwrites its earlier time, so the
    // board holds one entry per argument.
    void record(const std::string& argument, clock_type::time_point when)
    {
        std::lock_guard guard(lock_);
        done_[argument] = when;
        changed_.notify_all();
    }

    // Blocks without a timeout until the argument is on the board, then takes the entry off, so a
    // second wait for the same argument needs a new completion line. A completion that came in
    // before the call is found at once, because the predicate is checked before sleeping.
    clock_type::time_point wait_for(const std::string& argument)
    {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return done_.count(argument) != 0; });
        const auto when = done_[argument];
        done_.erase(argument);
        return when;
    }

    // Drops the times nobody waited for. burst_of_1000, for example, waits for one argument and
    // leaves 999 behind; a stale entry would satisfy a later wait for the same number at once.
    void forget()
    {
        std::lock_guard guard(lock_);
        done_.clear();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::string, clock_type::time_point> done_;
};

// Owns the temporary directory, the daemon process, the thread reading its log and both
// descriptors. Requests leave through send(); results come back through the log pipe, where
// read_log() turns lines into board entries and counters.
class running_daemon {
public:
    running_daemon()
    {
        // A writable array, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/vardex_ibench_XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            throw std::runtime_error("mkdtemp");
        dir_ = pattern;
        socket_path_ = dir_ + "/cmd.sock";
        record_path_ = dir_ + "/record.txt";
        held_path_ = dir_ + "/held";
        release_path_ = dir_ + "/release";
        // Appends each argument as one line, so recorded() shows which requests ran and in what
        // order.
        write(dir_ + "/record.sh", "#!/bin/sh\necho \"$1\" >> " + record_path_ + "\n", 0755);
        // A leftover release file is removed before the held file appears. hold() returns after
        // seeing the held file, so a release() made after it cannot be deleted by the script.
        write(dir_ + "/hold.sh",
              "#!/bin/sh\nrm -f " + release_path_ + "\ntouch " + held_path_ + "\nwhile [ ! -e " + release_path_ +
                  " ]; do sleep 0.01; done\nrm -f " + held_path_ + "\n",
              0755);
        // The pattern on noop and record accepts digits; the rejection benchmark relies on it.
        // hold has no pattern, as it is sent with an empty argument.
        write(dir_ + "/intervention.conf",
              "intervention {\n  input_path = \"" + socket_path_ + "\"\n  log_path = \"" + dir_ + "/unused.log\"\n"
              "  action noop {\n    command = \"/bin/true\"\n    regex = \"[0-9]+\"\n  }\n"
              "  action record {\n    command = \"" + dir_ + "/record.sh\"\n    regex = \"[0-9]+\"\n  }\n"
              "  action hold {\n    command = \"" + dir_ + "/hold.sh\"\n    command_timeout = 600\n  }\n}\n",
              0600);
        start();
    }

    ~running_daemon()
    {
        // The reader stops at end of file, which comes once no process holds the pipe's write end.
        // So the daemon must be gone before the join, and the descriptor is closed after it, when
        // the reader no longer uses it.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        reader_.join();
        close(log_fd_);
        close(send_fd_);
        std::filesystem::remove_all(dir_);
    }

    // The socket is never connected: each call names the address, so sending before the daemon has
    // bound its socket throws, which start() uses to probe. The socket is blocking, so a full
    // receive queue slows the sender down instead of losing datagrams.
    void send(const std::string& datagram) const
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and the last byte is left alone, so the path stays terminated.
        // It has 34 characters, well within sun_path.
        std::strncpy(address.sun_path, socket_path_.c_str(), sizeof address.sun_path - 1);
        if (sendto(send_fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                   sizeof address) < 0)
            throw std::runtime_error(std::string("sendto: ") + std::strerror(errno));
    }

    bool alive() const { return kill(pid_, 0) == 0; }
    pid_t pid() const { return pid_; }

    // Starts the blocking action and returns once it runs; release() ends it.
    void hold()
    {
        send("hold#");
        // The script itself creates this file, so the wait ends when the action is running, not
        // when the request is merely queued.
        while (!std::filesystem::exists(held_path_))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The script looks for this file about every 10 ms, so the action ends shortly after the call,
    // not during it.
    void release() const { write(release_path_, "", 0644); }

    // What the daemon has written to its log, and what it did with requests, so far.
    std::size_t log_bytes() const { return log_bytes_.load(); }
    std::size_t queued() const { return queued_.load(); }
    std::size_t refused() const { return refused_.load(); }
    completion_board& completions() { return board_; }
    // Gives an empty string when no record file exists.
    std::string recorded() const
    {
        std::ifstream in(record_path_);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void clear_record() const { std::filesystem::remove(record_path_); }

private:
    static void write(const std::string& path, const std::string& text, mode_t mode)
    {
        // The temporary stream is closed at the end of this statement, so the text is written out
        // before the mode changes.
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
    }

    // The pipe must exist before the fork so that both sides share it, and the fork comes before
    // the reader thread starts, so the child does not copy a process in which that thread may hold
    // a lock.
    void start()
    {
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            const std::string config = dir_ + "/intervention.conf";
            execl(VARDEX_INTERVENTION_BINARY, VARDEX_INTERVENTION_BINARY, "-f", "-c", config.c_str(),
                  static_cast<char*>(nullptr));
            // Reached when exec fails; _exit skips the exit handlers and stream flushing copied
            // from the benchmark process.
            _exit(127);
        }
        // If the parent kept its write end, read_log() would never see end of file and the
        // destructor would hang in join.
        close(out[1]);
        log_fd_ = out[0];
        send_fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        reader_ = std::thread([this] { read_log(); });
        // Ready once a probe is accepted by the bound socket and has run.
        for (;;) {
            try {
                send("noop#0");
                break;
            } catch (const std::runtime_error&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        // Waiting for the probe's completion shows that the whole path works, and keeps the
        // daemon's startup out of the measurements.
        board_.wait_for("0");
    }

    void read_log()
    {
        static const std::string head = "with argument '";
        static const std::string tail = "' successfully executed";
        static const std::string rejected = "ERROR : Argument '";
        std::string pending;
        char buffer[65536];
        for (ssize_t n; (n = read(log_fd_, buffer, sizeof buffer)) > 0;) {
            // Taken before parsing, so the parsing does not count as latency. Lines that arrive in
            // one read share this time.
            const auto now = clock_type::now();
            log_bytes_ += static_cast<std::size_t>(n);
            pending.append(buffer, static_cast<std::size_t>(n));
            // Complete lines are handled and an unfinished one is kept for the next read: with
            // "ab\ncd" pending, "ab" is processed, start becomes 3, and the erase below leaves
            // "cd".
            std::size_t start = 0;
            for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
                // Points into pending, so it is valid only until the erase after the loop.
                const std::string_view line(pending.data() + start, end - start);
                if (line.find("[iw] icmd.name: ") != std::string_view::npos)
                    ++queued_;
                else if (line.find("[iw] Refused datagram") != std::string_view::npos)
                    ++refused_;
                if (line.ends_with(tail)) {
                    // The argument is what lies between head and tail. For "with argument '12'
                    // successfully executed" the length is 40 - 0 - 15 - 23 = 2, which gives "12".
                    const std::size_t at = line.find(head);
                    if (at != std::string_view::npos)
                        board_.record(std::string(line.substr(at + head.size(),
                                                              line.size() - at - head.size() - tail.size())),
                                      now);
                } else if (const std::size_t at = line.find(rejected); at != std::string_view::npos) {
                    // Cuts at the next quote, so "ERROR : Argument 'x7' ..." is recorded as
                    // "rejected x7". The prefix keeps rejections apart from completions of the
                    // same argument.
                    const std::string_view rest = line.substr(at + rejected.size());
                    board_.record("rejected " + std::string(rest.substr(0, rest.find('\''))), now);
                }
            }
            pending.erase(0, start);
        }
    }

    std::string dir_, socket_path_, record_path_, held_path_, release_path_;
    // Written by the reader thread and read by the benchmarks. They run from the daemon's start
    // and are not reset, so callers subtract a baseline.
    std::atomic<std::size_t> log_bytes_{0}, queued_{0}, refused_{0};
    pid_t pid_ = -1;
    int log_fd_ = -1;
    int send_fd_ = -1;
    std::thread reader_;
    // The reader thread uses this board. It is started from the constructor body, after the
    // members exist, and joined in the destructor body, before they are destroyed.
    completion_board board_;
};

// Started on first use and shared by the benchmarks, so board entries, counters and files outlive
// a single benchmark.
running_daemon& daemon_instance()
{
    static running_daemon daemon;
    return daemon;
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

void request_latency(benchmark::State& state)
{
    running_daemon& daemon = daemon_instance();
    std::vector<double> latencies_ms;
    unsigned next = 1;
    for (auto _ : state) {
        const std::string argument = std::to_string(next++);
        const auto sent = clock_type::now();
        daemon.send("noop#" + argument);
        // The end is the reader's timestamp, so the delay in waking this thread is not counted.
        const auto done = daemon.completions().wait_for(argument);
        const std::chrono::duration<double> elapsed = done - sent;
        state.SetIterationTime(elapsed.count());
        latencies_ms.push_back(elapsed.count() * 1000.0);
    }
    state.counters["p50_ms"] = percentile(latencies_ms, 0.50);
    state.counters["p99_ms"] = percentile(latencies_ms, 0.99);
    state.counters["max_ms"] = percentile(latencies_ms, 1.0);
}
BENCHMARK(request_latency)->UseManualTime()->Iterations(500)->Unit(benchmark::kMillisecond);

// The daemon's own share: the same road up to the executor's verdict, without a child process.
void rejected_request_latency(benchmark::State& state)
{
    running_daemon& daemon = daemon_instance();
    std::vector<double> latencies_ms;
    unsigned next = 1;
    for (auto _ : state) {
        // The leading x breaks noop's digit pattern, so the request ends in a rejection line.
        const std::string argument = "x" + std::to_string(next++);
        const auto sent = clock_type::now();
        daemon.send("noop#" + argument);
        const auto done = daemon.completions().wait_for("rejected " + argument);
        const std::chrono::duration<double> elapsed = done - sent;
        state.SetIterationTime(elapsed.count());
        latencies_ms.push_back(elapsed.count() * 1000.0);
    }
    state.counters["p50_ms"] = percentile(latencies_ms, 0.50);
    state.counters["p99_ms"] = percentile(latencies_ms, 0.99);
}
BENCHMARK(rejected_request_latency)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// What the machine itself needs to start and reap /bin/true, for comparison.
void bare_spawn_of_true(benchmark::State& state)
{
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/true", "/bin/true", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Puts the child's whole run inside the iteration and leaves no zombie behind.
        waitpid(pid, nullptr, 0);
    }
}
BENCHMARK(bare_spawn_of_true)->Iterations(200)->Unit(benchmark::kMillisecond);

void burst_of_1000(benchmark::State& state)
{
    running_daemon& daemon = daemon_instance();
    unsigned round = 0;
    for (auto _ : state) {
        // Rounds use separate ranges, 1000000 to 1000999 and then 1001000 to 1001999, clear of the
        // small numbers request_latency sends.
        const unsigned base = 1000000 + 1000 * round++;
        const auto start = clock_type::now();
        for (unsigned i = 0; i < 1000; ++i)
            daemon.send("noop#" + std::to_string(base + i));
        // Waits for the last request alone, so the time covers the burst as long as requests
        // finish in the order sent.
        const auto done = daemon.completions().wait_for(std::to_string(base + 999));
        state.SetIterationTime(std::chrono::duration<double>(done - start).count());
        daemon.completions().forget();
    }
    // The rate is taken over the manual time: 1000 requests in 2 s show as 500.
    state.counters["requests_per_s"] =
        benchmark::Counter(1000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(burst_of_1000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// 10,000 datagrams as fast as possible, a quarter of them valid; the rest lack the
// separator, are empty, name no action, fail the pattern or exceed the buffer.
void mixed_burst_of_10000(benchmark::State& state)
{
    running_daemon& daemon = daemon_instance();
    for (auto _ : state) {
        // Lines from an earlier run would otherwise spoil the comparison with expected.
        daemon.clear_record();
        std::string expected;
        std::string last_valid;
        const auto start = clock_type::now();
        for (unsigned i = 0; i < 10000; ++i) {
            switch (i % 8) {
            case 0:
            case 4:
                // Reached for 0, 4, 8 and so on up to 9996, which makes 2500 expected lines; 9996
                // is the one awaited below.
                last_valid = std::to_string(i);
                expected += last_valid + "\n";
                daemon.send("record#" + last_valid);
                break;
            case 1: daemon.send("no separator " + std::to_string(i)); break;
            case 2: daemon.send(""); break;
            case 3: daemon.send("unknown#" + std::to_string(i)); break;
            case 5: daemon.send("record#not-a-number"); break;
            case 6: daemon.send(std::string(20000, 'x')); break;
            // The explicit length of 9 keeps the embedded zero byte and what follows it; without
            // it the string would end at "record".
            default: daemon.send(std::string("record\0#1", 9)); break;
            }
        }
        daemon.completions().wait_for(last_valid);
        state.SetIterationTime(std::chrono::duration<double>(clock_type::now() - start).count());
        // Comparing the whole text catches a missing, repeated or reordered request alike.
        state.counters["all_valid_once_in_order"] = daemon.recorded() == expected ? 1 : 0;
        state.counters["daemon_alive"] = daemon.alive() ? 1 : 0;
        daemon.completions().forget();
    }
}
BENCHMARK(mixed_burst_of_10000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Reads one line of the process status, such as "VmRSS:   1234 kB"; stol skips the blanks and
// stops at the unit, giving 1234. The result is -1 if the field is not there.
long memory_kib(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":"))
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

// 3,000 requests of 16,383 bytes while an action blocks the executor: how much the
// daemon and its log grow, and how many requests it queued or refused.
void flood_of_3000_large_while_blocked(benchmark::State& state)
{
    running_daemon& daemon = daemon_instance();
    constexpr std::size_t flood = 3000;
    for (auto _ : state) {
        daemon.hold();
        // Without the reset, VmHWM would still hold the peak of earlier benchmarks and the growth
        // would be overstated.
        std::ofstream("/proc/" + std::to_string(daemon.pid()) + "/clear_refs") << "5"; // peak := current
        const long memory_before = memory_kib(daemon.pid(), "VmRSS");
        const std::size_t log_before = daemon.log_bytes();
        const std::size_t seen_before = daemon.queued() + daemon.refused();
        const std::size_t queued_before = daemon.queued();
        const auto start = clock_type::now();
        for (std::size_t i = 0; i < flood; ++i) {
            const std::string head = "noop#" + std::to_string(i) + "-";
            // Pads each datagram to the same size: for i = 7 the head "noop#7-" has 7 bytes and
            // 16376 x's follow. The dash and the x's also break noop's pattern.
            daemon.send(head + std::string(16383 - head.size(), 'x'));
        }
        // A datagram counts as seen once its queued or refused line has been read from the log, so
        // the sum must rise by 3000.
        while (daemon.queued() + daemon.refused() < seen_before + flood)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.SetIterationTime(std::chrono::duration<double>(clock_type::now() - start).count());
        state.counters["memory_growth_MB"] = static_cast<double>(memory_kib(daemon.pid(), "VmHWM") - memory_before) / 1024;
        state.counters["log_growth_MB"] = static_cast<double>(daemon.log_bytes() - log_before) / (1 << 20);
        state.counters["queued"] = static_cast<double>(daemon.queued() - queued_before);
        daemon.release();
        // A last valid request marks the end of the backlog: its completion is awaited before the
        // board is cleared, so the blocked action does not carry over into the next run.
        daemon.send("noop#999999999");
        daemon.completions().wait_for("999999999");
        daemon.completions().forget();
    }
}
BENCHMARK(flood_of_3000_large_while_blocked)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
