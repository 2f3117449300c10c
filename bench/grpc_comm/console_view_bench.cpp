// The live views at 5,000 events/s, the rate they must keep up with using at most 5 % of one
// core and redrawing within 250 ms (p95):
//   frames/top, frames/tree  the model and the ncurses view in this process, drawing on a
//                            pseudo-terminal: each frame takes the 1,250 messages of its quarter
//                            second (converted as the reader thread does), then redraws. CPU of
//                            that work against wall time, and each frame's time from its due
//                            moment to the terminal write, whose p95 is the refresh latency.
//   program/top, program/tree  the real `vardex` program on a pseudo-terminal, subscribed to a
//                            real service that publishes 5,000 lines/s: its whole CPU (reader
//                            thread, gRPC, model, drawing) from /proc against wall time.
#include "grpc_comm/event_fields.hpp"
#include "grpc_comm/pubsub_server.hpp"
#include "grpc_comm/pubsub_service.hpp"
#include "grpc_comm/vardex-console/console_event.hpp"
#include "grpc_comm/vardex-console/console_loop.hpp"
#include "grpc_comm/vardex-console/screen.hpp"
#include "grpc_comm/vardex-console/top_view.hpp"
#include "grpc_comm/vardex-console/tree_view.hpp"
#include "libs/event_line.hpp"
#include "process_stats.hpp"

#include <benchmark/benchmark.h>

#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace data_comm::console;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int events_per_second = 5000;
// Over eight seconds the 5 % budget comes to 0.4 s of CPU time. The frames benchmark stops after
// this span, while program puts two start-up seconds in front of it.
constexpr auto measured = seconds(8);
// The winsize order is rows, then columns: 30 rows of 100 characters, with the two pixel sizes
// left at zero.
constexpr winsize terminal_size{30, 100, 0, 0};

// One second of a busy machine: 200 live processes doing file, network and exec work, ten of
// them ending and ten new ones starting (fork in the parent, exec in the child) every second.
std::vector<std::pair<int32_t, vardex::libs::event_line>> second_of_events(int second)
{
    static const struct {
        const char* name;
        int32_t topic;
    } kinds[] = {{"readfile", 16}, {"writefile", 8}, {"execve_cmd", 1024}, {"connect_net", 8192}, {"createfile", 1}};
    std::vector<std::pair<int32_t, vardex::libs::event_line>> lines;
    const auto line = [&](const char* name, int32_t topic, int pid, int ppid) {
        vardex::libs::event_line event;
        vardex::libs::line_builder fields(event);
        fields.field("status", "succeed");
        fields.field("timestamp", "20261215.13:01:02");
        fields.field("event_name", name);
        fields.field("exe", "/usr/bin/worker");
        fields.field("pid", static_cast<uint64_t>(pid));
        fields.field("tgid", static_cast<uint64_t>(pid));
        fields.field("uid", "0");
        fields.field("comm", "worker");
        fields.field("ppid", static_cast<uint64_t>(ppid));
        fields.field("filename", "/var/lib/worker/data-" + std::to_string(pid % 17));
        fields.field("argv", "worker --job " + std::to_string(pid));
        fields.field("dst_ip", "192.0.2.1");
        fields.field("dst_port", "443");
        lines.emplace_back(topic, std::move(event));
    };
    // The pids form a window that moves up by ten each second. For second 0, first is 10000: pids
    // 9800 to 9809 exit, 10000 to 10009 start, and the steady work comes from 9810 to 10009. In
    // second 1 the pids 9810 to 9819 exit, so those that end were at work the second before.
    const int first = 10000 + second * 10;
    for (int i = 0; i < 10; ++i) {
        line("destoryprocess_exit", 64, first - 200 + i, 1000);
        line("createprocess_fork", 32, 1000, 1);
        line("execve_cmd", 1024, first + i, 1000);
    }
    // The 30 life-cycle lines above count towards the total, so this adds 4,970 more. As both 200
    // and the yearly shift of ten pids divide by 5, a pid keeps the same kind of event for as long
    // as it lives.
    for (int i = static_cast<int>(lines.size()); i < events_per_second; ++i) {
        const auto& kind = kinds[i % 5];
        line(kind.name, kind.topic, first - 200 + 10 + i % 200, 1000);
    }
    return lines;
}

// Reads everything written to the terminal, as a terminal emulator would.
class terminal_drain {
public:
    explicit terminal_drain(int master) : master_(master), thread_([this] { drain(); }) {}
    // The join waits until drain sees the end of the terminal, so each descriptor of the slave
    // side must be closed before this object goes away; otherwise the destructor blocks.
    ~terminal_drain() { thread_.join(); }
    uint64_t bytes() const { return bytes_; }

private:
    void drain()
    {
        char buffer[65536];
        // An interrupted read is retried and adds nothing. Linux reports EIO on the master once
        // the last slave descriptor is closed, and that ends the loop just as a zero read does.
        for (ssize_t got; (got = read(master_, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR);)
            bytes_ += got > 0 ? static_cast<uint64_t>(got) : 0;
    }

    int master_;
    std::atomic<uint64_t> bytes_{0};
    // Declared last because members are initialised in this order: the thread starts using master_
    // and bytes_ as soon as it is constructed.
    std::thread thread_;
};

// Counts the calling thread alone, so in frames the CPU time that terminal_drain spends reading is
// not charged to the view.
double thread_cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    // The index is rounded down: with 32 values and a fraction of 0.95 it is 29 (from 29.45), the
    // third largest. A fraction of 1.0 gives the maximum, and an empty list gives 0.
    return values.empty() ? 0 : values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

std::unique_ptr<console_mode> make_mode(bool tree)
{
    if (tree)
        return std::make_unique<tree_mode>();
    return std::make_unique<top_mode>(steady::now(), nullptr);
}

void frames(benchmark::State& state)
{
    const bool tree = state.range(0) == 1;
    // Locale and TERM must be set before the screen is created, since ncurses takes its character
    // encoding from the first and its terminal description from the second.
    std::setlocale(LC_ALL, "C.UTF-8");
    setenv("TERM", "xterm-256color", 1);
    int master = -1, slave = -1;
    // openpty takes a pointer to a non-const winsize, hence the copy of the constant.
    winsize size = terminal_size;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    // The messages of each quarter second, as the reader thread receives them.
    std::vector<std::vector<data_comm::Message>> quarters(4);
    const auto lines = second_of_events(0);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        data_comm::Message message;
        message.set_text(lines[i].second.text);
        data_comm::add_fields(*message.mutable_fields(), lines[i].second);
        message.set_seq(i + 1);
        quarters[i * quarters.size() / lines.size()].push_back(std::move(message));
    }
    std::vector<double> latencies;
    double cpu = 0, wall = 0;
    uint64_t written = 0;
    for (auto _ : state) {
        // Each stream owns a duplicate, so the two fclose calls below close their own descriptors
        // and the slave itself still has to be closed separately.
        std::FILE* out = fdopen(dup(slave), "w");
        std::FILE* in = fdopen(dup(slave), "r");
        terminal_drain drain(master);
        {
            // The inner block destroys the screen before out and in are closed, as it works on
            // both streams.
            terminal_screen screen(out, in);
            const auto mode = make_mode(tree);
            view_state view;
            const auto start = steady::now();
            const double cpu_start = thread_cpu_seconds();
            auto due = start;
            for (int frame = 0; steady::now() - start < measured; ++frame) {
                // Returns at once when the frame is already late. Since due moves on by a fixed
                // period whatever a frame took, an overlong frame shows up in the latencies of the
                // frames after it as well.
                std::this_thread::sleep_until(due);
                const auto now = steady::now();
                for (const data_comm::Message& message : quarters[static_cast<std::size_t>(frame) % quarters.size()])
                    mode->take(event_of(message, wall_clock::now()), now);
                mode->tick(now);
                screen.begin_frame();
                mode->draw(screen, view, now);
                screen.show();
                // Measured from the due moment and not from now, so a late wake-up counts as
                // latency too.
                latencies.push_back(std::chrono::duration<double, std::milli>(steady::now() - due).count());
                due += frame_period;
            }
            cpu += thread_cpu_seconds() - cpu_start;
            wall += std::chrono::duration<double>(steady::now() - start).count();
        }
        std::fclose(out);
        std::fclose(in);
        // Closes the last slave descriptor, which lets the drain thread finish when drain is
        // destroyed at the end of the loop body.
        close(slave);
        slave = -1;
        written = drain.bytes();
    }
    close(master);
    state.counters["cpu_percent"] = 100 * cpu / wall;
    state.counters["refresh_p95_ms"] = percentile(latencies, 0.95);
    state.counters["refresh_max_ms"] = percentile(latencies, 1.0);
    state.counters["frames"] = static_cast<double>(latencies.size());
    state.counters["terminal_bytes_per_s"] = static_cast<double>(written) / wall;
}

void program(benchmark::State& state)
{
    const bool tree = state.range(0) == 1;
    char pattern[] = "/tmp/vardex-console-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string root = pattern;
    std::filesystem::create_directories(root + "/var/run");
    // Set before server_socket_path is called for the server and for the child's --socket
    // argument, so that both calls run under the same root.
    setenv("VARDEX_ROOT", root.c_str(), 1);
    data_comm::PubSubServiceImpl service;
    std::thread server([&service] { service.serve(data_comm::server_socket_path()); });
    service.wait_serving(seconds(30));
    const std::string socket = data_comm::server_socket_path();

    double cpu = 0, wall = 0;
    uint64_t lost = 0, written = 0;
    for (auto _ : state) {
        int master = -1;
        winsize size = terminal_size;
        const pid_t child = forkpty(&master, nullptr, nullptr, &size);
        if (child == 0) {
            setenv("TERM", "xterm-256color", 1);
            setenv("LANG", "C.UTF-8", 1);
            execl(VARDEX_CONSOLE_PROGRAM, VARDEX_CONSOLE_PROGRAM, tree ? "tree" : "top", "--socket", socket.c_str(),
                  static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit leaves without running the exit handlers or
            // flushing the stdio buffers copied from the parent.
            _exit(127);
        }
        terminal_drain drain(master);
        // Publishing starts once the child has subscribed, so the load reaches it from the first
        // batch on.
        while (service.subscription_count() < 1)
            std::this_thread::sleep_for(milliseconds(10));
        // Ten batches of 50 lines each 100 ms: 5,000 lines/s, as the agent publishes in batches.
        const auto start = steady::now();
        auto due = start;
        double cpu_start = 0;
        auto measure_start = start;
        for (int second = 0; steady::now() - start < measured + seconds(2); ++second) {
            auto lines = second_of_events(second);
            for (std::size_t at = 0; at < lines.size(); at += 50) {
                // The lines are moved out instead of copied, which is fine because the next second
                // builds a new vector. The min keeps a shorter last batch within bounds.
                std::vector<std::pair<int32_t, vardex::libs::event_line>> batch(
                    std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(at)),
                    std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(std::min(at + 50, lines.size()))));
                service.publish_local_batch(batch);
                // One hundred batches 10 ms apart make up one second. due is never reset, so a
                // delay is caught up by the batches that follow and the average rate holds.
                due += milliseconds(10);
                std::this_thread::sleep_until(due);
            }
            // The start-up (connecting, first screen) is not what is measured.
            if (second == 1) {
                cpu_start = cpu_seconds(child);
                measure_start = steady::now();
            }
        }
        // Must be read while the child still runs: its /proc entry is gone after waitpid. Two of
        // the ten seconds have passed when cpu_start is taken, which leaves about eight.
        cpu += cpu_seconds(child) - cpu_start;
        wall += std::chrono::duration<double>(steady::now() - measure_start).count();
        lost += service.lines_lost(data_comm::loss_cause::queue_full);
        const char quit = 'q';
        // The key is typed on the child's terminal; the signal is the fallback when the write
        // fails, as waitpid below blocks until the child has ended.
        if (write(master, &quit, 1) != 1)
            kill(child, SIGTERM);
        int status = 0;
        waitpid(child, &status, 0);
        close(master);
        written = drain.bytes();
    }
    // stop has to come before the join, because the server thread is inside serve until then.
    service.stop();
    server.join();
    std::filesystem::remove_all(root);
    state.counters["cpu_percent"] = 100 * cpu / wall;
    state.counters["lines_lost"] = static_cast<double>(lost);
    state.counters["terminal_bytes_per_s"] = static_cast<double>(written) / wall;
}

} // namespace

// Keep this at one iteration: frames closes its slave terminal at the end of the loop body, so a
// second pass would have nothing to draw on.
BENCHMARK(frames)->ArgName("tree")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(program)->ArgName("tree")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
