// Cost of one reverse-shell check when the connecting process has 1,000 idle
// relatives (siblings started by this program, running sleep). Three shapes
// of connecting process, each sending the check down a different relative
// scan. "checks" runs the patterns without the two fixed 1 ms pauses;
// "is_reverse_shell" is the whole call.
#include "ebpf-agent/alerts/detector/outbound_connection.hpp"
#include "ebpf-agent/alerts/detector/reverse_shell_check.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

using vardex::agent::detector::first_reverse_shell_case;
using vardex::agent::detector::outbound_connection;

namespace {

constexpr int idle_relatives = 1000;

[[noreturn]] void die(const char* what)
{
    std::perror(what);
    std::exit(1);
}

// Forks and execs sleep with descriptors 0, 1 and 2 on /dev/null and the
// given {target, source} descriptors, in the process group of the first child.
class family {
public:
    // The ready pipe carries no data. Each child inherits its write end and loses it at exec
    // through O_CLOEXEC, which is what wait_until_started waits for.
    family()
    {
        if (::pipe2(ready_, O_CLOEXEC) != 0)
            die("pipe2");
        null_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    }
    ~family()
    {
        ::kill(-group_, SIGKILL);
        // Reaps until waitpid finds no child left in the group, so no zombies stay behind.
        while (::waitpid(-group_, nullptr, 0) > 0 || errno == EINTR) {
        }
    }

    // Each pair reads {descriptor number in the child, descriptor of this program}. At most 8
    // pairs fit in `parked`.
    pid_t start(std::initializer_list<std::pair<int, int>> fds)
    {
        pid_t pid = ::fork();
        if (pid < 0)
            die("fork");
        if (pid == 0) {
            ::setpgid(0, group_);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Sources are parked above every target first; only the targets
            // survive the exec, whatever this program inherited.
            int parked[8];
            int count = 0;
            for (auto [target, source] : fds)
                parked[count++] = ::fcntl(source, F_DUPFD_CLOEXEC, 100);
            ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
            // /dev/null goes in first and the given targets after it, so a pair for 0 or 1
            // replaces it. The other way round the pipes and sockets would be lost.
            for (int standard = 0; standard < 3; ++standard)
                ::dup2(null_, standard);
            count = 0;
            // dup2 leaves close-on-exec off on the new descriptor, so these survive the exec while
            // the parked copies close. Without parking, a source numbered 3 would be overwritten
            // by an earlier pair with target 3.
            for (auto [target, source] : fds)
                ::dup2(parked[count++], target);
            char sleep_path[] = "/bin/sleep";
            // An hour of sleep keeps the relatives alive and idle while the benchmarks run.
            char seconds[] = "3600";
            char* argv[] = {sleep_path, seconds, nullptr};
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        // The first child ran setpgid(0, 0) and so leads a group numbered by its own pid; later
        // children join that one. The call is made here as well as in the child, so the group is
        // set whichever process runs first.
        if (group_ == 0)
            group_ = pid;
        ::setpgid(pid, group_);
        return pid;
    }

    // Returns once every started process runs sleep.
    void wait_until_started()
    {
        ::close(ready_[1]);
        // Nothing is ever written, so read blocks until the last write end closes and then returns
        // 0. This program's own end has to be closed first, or that would never happen, and no
        // child can be started afterwards.
        char byte;
        while (::read(ready_[0], &byte, 1) > 0 || errno == EINTR) {
        }
        ::close(ready_[0]);
    }

private:
    int ready_[2]{};
    int null_ = -1;
    pid_t group_ = 0;
};

// Binds to port 0 so the kernel picks a free one, and hands it back through `port` in host byte
// order.
int loopback_listener(std::uint16_t& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sa;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0)
        die("listener");
    port = ntohs(sa.sin_port);
    return fd;
}

// The connection completes from the listen backlog, so nobody has to call accept; the three
// clients fit in the backlog of 8.
int loopback_client(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        die("connect");
    return fd;
}

struct shapes {
    std::vector<outbound_connection> connections; // indexed by the benchmark argument
};

// Benchmarks are registered before main runs and take no data of their own, so they reach the
// connections through this pointer. It is set only while they run.
shapes* fixture = nullptr;

// Describes a child's connection from this program's copy of the socket: a duplicated descriptor
// refers to the same socket and so shows the same inode. The pid is the child's, the port the
// listener's.
outbound_connection record(int socket, pid_t pid, std::uint16_t port)
{
    struct stat st {};
    ::fstat(socket, &st);
    return {vardex::agent::detector::ipv4_mapped(htonl(INADDR_LOOPBACK)), port, st.st_ino, static_cast<std::uint32_t>(pid)};
}

// Indexed by the benchmark argument, so the order must match the connections filled in main.
const char* shape_names[] = {"ordinary_client", "output_piped", "input_and_output_piped"};

void BM_checks(benchmark::State& state)
{
    const outbound_connection& conn = fixture->connections.at(static_cast<std::size_t>(state.range(0)));
    state.SetLabel(shape_names[state.range(0)]);
    for (auto _ : state)
        benchmark::DoNotOptimize(first_reverse_shell_case(conn, std::chrono::microseconds(0)));
}
BENCHMARK(BM_checks)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_is_reverse_shell(benchmark::State& state)
{
    const outbound_connection& conn = fixture->connections.at(static_cast<std::size_t>(state.range(0)));
    state.SetLabel(shape_names[state.range(0)]);
    for (auto _ : state)
        benchmark::DoNotOptimize(conn.is_reverse_shell());
}
BENCHMARK(BM_is_reverse_shell)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::uint16_t port = 0;
    int listener = loopback_listener(port);
    // One socket for each shape, so that an inode belongs to one connecting process.
    int sockets[3] = {loopback_client(port), loopback_client(port), loopback_client(port)};
    int output_pipe[2];
    int input_pipe[2];
    int loop_pipe[2];
    if (::pipe2(output_pipe, O_CLOEXEC) != 0 || ::pipe2(input_pipe, O_CLOEXEC) != 0 ||
        ::pipe2(loop_pipe, O_CLOEXEC) != 0)
        die("pipe2");

    shapes connections;
    {
        family relatives;
        // No pairs: these hold only /dev/null on 0, 1 and 2.
        for (int i = 0; i < idle_relatives; ++i)
            relatives.start({});
        // The shapes: a socket on 3 with /dev/null as standard streams; the socket as input with
        // output into a pipe; input and output on two different pipes with the socket on 3.
        pid_t client = relatives.start({{3, sockets[0]}});
        pid_t piped_out = relatives.start({{0, sockets[1]}, {1, output_pipe[1]}});
        pid_t piped_both = relatives.start({{0, input_pipe[0]}, {1, loop_pipe[1]}, {3, sockets[2]}});
        // Before its exec a child is still a copy of this program with all its descriptors, so
        // measuring earlier would see the wrong processes.
        relatives.wait_until_started();
        connections.connections = {record(sockets[0], client, port), record(sockets[1], piped_out, port),
                                   record(sockets[2], piped_both, port)};
        fixture = &connections;
        benchmark::RunSpecifiedBenchmarks();
        fixture = nullptr;
    }
    benchmark::Shutdown();
    ::close(listener);
    return 0;
}
