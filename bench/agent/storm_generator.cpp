/*
 * Makes the events of a load and provides the process spawning and the listener they rely on.
 * generate() splits the rate over four threads running paced(), which calls make_event() on a
 * fixed schedule and counts only the events that succeeded. The threads share one load_progress,
 * through which a caller can read the count or stop the load early. generate() returns once the
 * threads have finished and reaped their children.
 */
#include "storm_generator.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>

extern char** environ;

const std::vector<load_kind> load_kinds = {
    {"open", 1, "file creations/s", {1000, 2000, 4000, 8000, 16000, 32000}},
    {"exec", 1024, "execve/s", {100, 250, 500, 1000, 2000}},
    {"connect", 8192, "connects/s", {250, 500, 1000, 2000, 4000}},
};

// The pointer leads into load_kinds, so it stays valid for the program's run; nullptr means an
// unknown name.
const load_kind* find_load_kind(const std::string& name)
{
    for (const load_kind& kind : load_kinds)
        if (name == kind.name)
            return &kind;
    return nullptr;
}

pid_t spawn_with(const std::vector<std::string>& arguments, posix_spawn_file_actions_t& actions)
{
    std::vector<char*> argv;
    // These pointers borrow from `arguments`, which must stay unchanged until the spawn returns.
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    // A child inherits the caller's signal mask; an empty one keeps a SIGINT blocked here from
    // being blocked there too.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    return pid;
}

pid_t spawn(const std::vector<std::string>& arguments, const char* output)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output != nullptr) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // File actions run in the order added, so standard error joins the file only after
        // standard output has been opened on it.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    const pid_t pid = spawn_with(arguments, actions);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Returns the raw wait status, not the exit code: 0 for a normal exit with code 0, and -1 when the
// program could not be started.
int run_to_end(const std::vector<std::string>& arguments, const char* output)
{
    const pid_t pid = spawn(arguments, output);
    int status = -1;
    if (pid > 0)
        waitpid(pid, &status, 0);
    return status;
}

loopback_listener::loopback_listener()
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address_;
    // getsockname writes the bound address, port included, back into address_, which is what the
    // connects are aimed at.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_) != 0 ||
        listen(fd_, 4096) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length) != 0)
        return;
    thread_ = std::thread([this] {
        for (;;) {
            const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            // Only the connect matters, so each connection is closed at once and the accept queue
            // keeps draining.
            close(client);
        }
    });
}

loopback_listener::~loopback_listener()
{
    // Makes the blocked accept4 fail so that the thread returns; the descriptor is closed only
    // after the join, while nothing uses it any more.
    if (fd_ >= 0)
        shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        close(fd_);
}

const char* const exec_program = VARDEX_EXEC_NOP_PROGRAM;

namespace {

// Makes one event; an exec leaves a child in `children` to reap. File names never repeat
// within a run: the agent drops a creation it has just reported.
bool make_event(const load_target& target, std::vector<pid_t>& children)
{
    // Shared by all generator threads and kept across calls, so no two creations get the same
    // number.
    static std::atomic<unsigned long long> file_number{0};
    const std::string kind = target.kind->name;
    if (kind == "exec") {
        const pid_t pid = spawn({exec_program, target.marker}, nullptr);
        if (pid > 0)
            children.push_back(pid);
        return pid > 0;
    }
    if (kind == "open") {
        const std::string path = target.directory + "/" + target.marker + "-" + std::to_string(file_number++);
        // O_EXCL refuses an existing file, so success means that a file really was created.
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

void paced(const load_target& target, int rate, std::chrono::steady_clock::time_point end, load_progress& progress)
{
    // Time between one thread's events: a rate of 250 gives 4 ms. The rate must not be zero.
    const auto period = std::chrono::nanoseconds(1'000'000'000LL / rate);
    auto next = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    while (std::chrono::steady_clock::now() < end && !progress.stop.load(std::memory_order_relaxed)) {
        if (make_event(target, children))
            progress.made.fetch_add(1, std::memory_order_relaxed);
        // Reaps without blocking: 0 means the child still runs and stays listed, while a reaped
        // child or an error removes it.
        for (auto it = children.begin(); it != children.end();)
            it = waitpid(*it, nullptr, WNOHANG) != 0 ? children.erase(it) : it + 1;
        // Advances from the schedule, not from the present time, so a thread that fell behind
        // makes its next events without sleeping until it has caught up.
        next += period;
        std::this_thread::sleep_until(next);
    }
    for (pid_t pid : children)
        waitpid(pid, nullptr, 0);
}

} // namespace

unsigned long long generate(const load_target& target, int rate, std::chrono::steady_clock::time_point end,
                            load_progress& progress)
{
    constexpr int generators = 4;
    // The counter may already hold an earlier call's events; only this call's are returned.
    const unsigned long long before = progress.made.load();
    std::vector<std::thread> threads;
    // 1000/s becomes 250/s for each thread. The division drops remainders, and rates below 4 still
    // give every thread 1/s.
    for (int i = 0; i < generators; ++i)
        threads.emplace_back([&] { paced(target, std::max(1, rate / generators), end, progress); });
    for (std::thread& thread : threads)
        thread.join();
    return progress.made.load() - before;
}

unsigned long long generate(const load_target& target, int rate, std::chrono::steady_clock::time_point end)
{
    load_progress progress;
    return generate(target, rate, end, progress);
}
