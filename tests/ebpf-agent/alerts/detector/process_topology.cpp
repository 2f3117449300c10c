/*
 * Starts a tree of real processes from a nested description and returns their ids once each one
 * runs its program. The tree is first flattened into a list, then the root is forked and every
 * member forks its own children before it turns into its program. Ids and errors travel back
 * through one shared pipe, and its end of file tells the parent that all members are done. Each
 * tree is a process group of its own, so it can be killed and reaped as a whole.
 */
#include "process_topology.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace {

// A member flattened for the forked child, which must not allocate.
struct prepared {
    std::vector<std::string> args;
    // Points into the strings of args. Moving a prepared keeps these pointers valid, as the string
    // buffer moves along; in a copy they would still point into the original.
    std::vector<char*> argv;
    std::vector<std::pair<int, int>> fds;
    std::vector<std::size_t> children;
};

// What each process of the tree reports through the report pipe.
struct report {
    int index;
    pid_t pid;
    int error;
};

constexpr std::size_t max_member_fds = 16;

void flatten(const member& m, std::vector<prepared>& out)
{
    // Checked before any fork, so the exception reaches the test. The limit is also the size of
    // the array that become_member keeps on its stack.
    if (m.fds.size() > max_member_fds)
        throw std::invalid_argument("too many descriptors for one member");
    // An index and not a reference, since the recursive calls below grow the vector and may move
    // its elements.
    std::size_t self = out.size();
    out.push_back({m.argv, {}, m.fds, {}});
    for (auto& arg : out[self].args)
        out[self].argv.push_back(arg.data());
    out[self].argv.push_back(nullptr);
    for (const member& child : m.children) {
        std::size_t index = out.size();
        out[self].children.push_back(index);
        flatten(child, out);
    }
}

// A report is far smaller than PIPE_BUF, so it is written in one piece and reports from several
// processes do not mix.
void send_report(int fd, report r)
{
    while (::write(fd, &r, sizeof r) < 0 && errno == EINTR) {
    }
}

[[noreturn]] void become_member(std::vector<prepared>& tree, std::size_t index, int report_fd, int null_fd)
{
    prepared& self = tree[index];
    // A test that is killed (a time-out) leaves no processes behind.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Children are forked first, while the descriptors still have their original numbers and
    // before execv replaces this code.
    for (std::size_t child : self.children) {
        pid_t pid = ::fork();
        if (pid == 0)
            become_member(tree, child, report_fd, null_fd);
        if (pid < 0) {
            send_report(report_fd, {static_cast<int>(child), 0, errno});
            ::_exit(127);
        }
    }
    send_report(report_fd, {static_cast<int>(index), ::getpid(), 0});

    // Sources may sit where targets go, so park them above every target first.
    int parked[max_member_fds];
    std::size_t count = self.fds.size();
    bool placed = true;
    // Take a member that wants 3 from 4 and 4 from 3: copied directly, the first step would
    // overwrite the source of the second. Targets must lie below 100, where the parked copies
    // begin.
    for (std::size_t i = 0; i < count; ++i)
        placed = (parked[i] = ::fcntl(self.fds[i].second, F_DUPFD_CLOEXEC, 100)) >= 0 && placed;
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    for (int standard = 0; standard < 3; ++standard)
        placed = ::dup2(null_fd, standard) >= 0 && placed;
    // dup2 clears the close-on-exec flag that was just set on everything from 3 up, so the program
    // inherits the targets and the three standard descriptors only. A target from 0 to 2 replaces
    // /dev/null there.
    for (std::size_t i = 0; i < count && placed; ++i)
        placed = ::dup2(parked[i], self.fds[i].first) >= 0;
    if (placed)
        ::execv(self.argv[0], self.argv.data());
    // The id was already reported, so this second report is what makes spawn throw.
    send_report(report_fd, {static_cast<int>(index), 0, errno});
    ::_exit(127);
}

void reap_group(pid_t root)
{
    ::kill(-root, SIGKILL);
    // The root goes first: its death hands its children to the test process, and only then can the
    // next loop wait for them. That loop ends when no child of the group is left.
    while (::waitpid(root, nullptr, 0) < 0 && errno == EINTR) {
    }
    // Orphaned members of the group now belong to the test process.
    while (::waitpid(-root, nullptr, 0) > 0 || errno == EINTR) {
    }
}

} // namespace

process_topology::process_topology()
{
    // Without this, orphaned members would pass to another reaper and could not be waited for
    // here. The setting applies to the whole test process and is not undone.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        throw std::system_error(errno, std::generic_category(), "PR_SET_CHILD_SUBREAPER");
}

process_topology::~process_topology()
{
    for (pid_t root : roots_)
        reap_group(root);
}

std::vector<pid_t> process_topology::spawn(const member& root)
{
    std::vector<prepared> tree;
    flatten(root, tree);
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        // The group is set before any member is forked, so all of them inherit it. The parent sets
        // it as well, so it exists whichever of the two runs first.
        become_member(tree, 0, channel[1], null_fd);
    }
    // Saved at once because the calls to close may change errno.
    int fork_error = errno;
    ::close(channel[1]);
    ::close(null_fd);
    if (pid < 0) {
        ::close(channel[0]);
        throw std::system_error(fork_error, std::generic_category(), "fork");
    }
    ::setpgid(pid, pid);
    // Recorded before any report is read, so the destructor cleans up the tree even when this
    // function throws.
    roots_.push_back(pid);

    // End of file once every process has run execv, which closes its copy.
    std::vector<pid_t> pids(tree.size(), 0);
    int error = 0;
    report r{};
    for (;;) {
        ssize_t got = ::read(channel[0], &r, sizeof r);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != static_cast<ssize_t>(sizeof r))
            break;
        if (r.error != 0)
            error = r.error;
        else
            pids.at(static_cast<std::size_t>(r.index)) = r.pid;
    }
    ::close(channel[0]);
    // An id still at 0 belongs to a member that never reported, which counts as a failure even
    // without an error code.
    if (error != 0 || std::count(pids.begin(), pids.end(), 0) != 0)
        throw std::system_error(error, std::generic_category(), "starting a topology member");
    return pids;
}

void process_topology::end(pid_t root)
{
    auto found = std::find(roots_.begin(), roots_.end(), root);
    if (found == roots_.end())
        throw std::invalid_argument("not the root of a spawned tree");
    // Forgotten before it is reaped, so the destructor cannot later signal a group whose number
    // may have been reused.
    roots_.erase(found);
    reap_group(root);
}
