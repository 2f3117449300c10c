/*
 * Supervises a running child until it ends, runs out of time or cannot be queried. Each round asks
 * for the status, then checks the deadline, then sleeps in poll until the process or a pipe has
 * news. Output still in the pipes when the child ends is not read here.
 */
#include "child_wait.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>

namespace vardex::intervention {

namespace {

using clock = std::chrono::steady_clock;

// Without a process descriptor (kernels before 5.3) the end is found by polling this often.
constexpr std::chrono::milliseconds fallback_poll_step{10};

// The descriptor turns readable when the process ends, which wakes poll. If it could not be opened
// it is negative, and poll ignores such entries.
class process_descriptor {
public:
    explicit process_descriptor(pid_t pid) : fd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}
    ~process_descriptor()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    process_descriptor(const process_descriptor&) = delete;
    process_descriptor& operator=(const process_descriptor&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

child_end ended(int status)
{
    if (WIFSIGNALED(status))
        return {child_end_kind::signalled};
    return {child_end_kind::exited, WEXITSTATUS(status)};
}

// The child leads its own process group, so whatever it started goes with it.
int kill_and_reap(pid_t pid)
{
    // The result of kill is stored before waitpid can overwrite errno.
    const int kill_error = kill(-pid, SIGKILL) == 0 ? 0 : errno;
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return kill_error;
}

int poll_timeout_ms(clock::duration remaining, bool have_descriptor)
{
    // Rounding up avoids a busy loop: 0.4 ms left would otherwise become a timeout of 0. With 500
    // ms left and no descriptor the wait is 10 ms.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(remaining);
    if (!have_descriptor && wait > fallback_poll_step)
        wait = fallback_poll_step;
    return static_cast<int>(wait.count());
}

} // namespace

child_end wait_for_child(pid_t pid, std::uint32_t timeout_seconds, pipe_reader& out, pipe_reader& err)
{
    const clock::time_point deadline = clock::now() + std::chrono::seconds(timeout_seconds);
    const process_descriptor process(pid);

    for (;;) {
        int status = 0;
        // Asked before the deadline is checked, so a child that has already ended counts as ended
        // even when its time is up. With a timeout of 0 a child still running is killed in the
        // first round.
        const pid_t result = waitpid(pid, &status, WNOHANG);
        if (result == pid)
            return ended(status);
        if (result < 0) {
            if (errno == EINTR)
                continue;
            child_end failed{child_end_kind::wait_failed};
            failed.wait_error = errno;
            failed.kill_error = kill_and_reap(pid);
            return failed;
        }

        const clock::time_point now = clock::now();
        if (now >= deadline) {
            child_end late{child_end_kind::timed_out};
            late.kill_error = kill_and_reap(pid);
            return late;
        }

        pollfd watched[] = {
            {process.fd(), POLLIN, 0},
            {out.poll_fd(), POLLIN, 0},
            {err.poll_fd(), POLLIN, 0},
        };
        if (poll(watched, 3, poll_timeout_ms(deadline - now, process.fd() >= 0)) > 0) {
            // Any event counts, including a hang-up, because only a read finds the end of file and
            // takes the pipe out of the next poll.
            if (watched[1].revents != 0)
                out.read_once();
            if (watched[2].revents != 0)
                err.read_once();
        }
    }
}

} // namespace vardex::intervention
