/*
 * Launches the daemon binary as a forked child and gives tests the means to talk to it and watch
 * it. Requests go out as Unix datagrams, from the test itself or from a child that has taken
 * another identity. Results come back through files: the constructor points the daemon's output at
 * two files, and log polling reads the whole file again on each pass. Process state and memory
 * come from /proc. A daemon_process holds its pid until wait_exit or the destructor has reaped the
 * child.
 */
#include "daemon_harness.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vardex::intervention::testing {

temp_tree::temp_tree()
{
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/vardex_itest_XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // mkdtemp creates the directory with mode 0700, so the wider mode has to be set afterwards.
    chmod(path_.c_str(), 0755);
}

temp_tree::~temp_tree()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, const std::string& text, mode_t mode)
{
    {
        // The inner scope closes the stream, so the text is written out before the mode changes.
        // chmod also sets the exact mode, which creation under a umask would not.
        std::ofstream out(path, std::ios::trunc | std::ios::binary);
        out << text;
    }
    chmod(path.c_str(), mode);
}

// A file that cannot be opened reads as empty text, which lets pollers start before the file
// exists.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool file_exists(const std::string& path)
{
    // lstat does not follow links, so a dangling symlink still counts as existing.
    struct stat status{};
    return lstat(path.c_str(), &status) == 0;
}

namespace {

void run_on_cpu(int cpu)
{
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(cpu, &only);
    // Pid 0 means the calling thread. The mask survives exec and is inherited by new threads, so
    // setting it once in the child covers the whole daemon.
    sched_setaffinity(0, sizeof only, &only);
}

} // namespace

daemon_process::daemon_process(const launch_options& options, const std::string& output_dir)
    : stdout_path_(output_dir + "/daemon.stdout"), stderr_path_(output_dir + "/daemon.stderr")
{
    std::vector<std::string> words{VARDEX_INTERVENTION_BINARY};
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    // argv only points into words, so words must stay unchanged until exec.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    // Only the child runs past this point. It leaves through execv or _exit, so it never returns
    // into the test or runs the test's destructors.
    if (pid_ > 0)
        return;

    // Opened before the chdir below, so that a relative output_dir still means the test's own
    // directory.
    const int out = open(stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0)
        _exit(126);
    if (!options.supplementary_groups.empty() &&
        setgroups(options.supplementary_groups.size(), options.supplementary_groups.data()) != 0)
        _exit(126);
    if (options.cpu >= 0)
        run_on_cpu(options.cpu);
    for (const std::string& entry : options.environment)
        putenv(const_cast<char*>(entry.c_str())); // lives until exec: the child's own copy of options
    // Done after the environment entries, so vardex_root decides even when one of them names
    // VARDEX_ROOT.
    if (options.vardex_root.empty())
        unsetenv("VARDEX_ROOT");
    else
        setenv("VARDEX_ROOT", options.vardex_root.c_str(), 1);
    // A signal mask survives exec. Without this reset, a signal blocked in the test process would
    // stay blocked when the daemon starts.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

daemon_process::~daemon_process()
{
    // pid_ is -1 once wait_exit has reaped the child, so a pid that the system has reused is not
    // killed here.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void daemon_process::send_signal(int signal) const { kill(pid_, signal); }

int daemon_process::wait_exit(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t result = waitpid(pid_, &status, WNOHANG);
        if (result == pid_) {
            pid_ = -1;
            // A daemon ended by SIGKILL (9) gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
}

std::string daemon_process::standard_output() const { return read_file(stdout_path_); }
std::string daemon_process::standard_error() const { return read_file(stderr_path_); }

run_result run_daemon(const launch_options& options, const std::string& output_dir)
{
    daemon_process daemon(options, output_dir);
    const int status = daemon.wait_exit();
    return {status, daemon.standard_output(), daemon.standard_error()};
}

bool wait_for_text(const std::string& path, const std::string& text, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (read_file(path).find(text) != std::string::npos)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
}

namespace {

// 0 when the whole datagram went out, else the send's errno.
int try_send(const std::string& path, const std::string& bytes)
{
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Room for the largest datagrams the tests send (the default may be below 200 KiB).
    const int send_buffer = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const ssize_t sent =
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // errno is read before close, which may overwrite it.
    const int error = sent == static_cast<ssize_t>(bytes.size()) ? 0 : errno;
    close(fd);
    return error;
}

} // namespace

void send_datagram(const std::string& path, const std::string& bytes)
{
    if (const int error = try_send(path, bytes); error != 0)
        throw std::runtime_error("sendto " + path + ": " + std::strerror(error));
}

int send_datagram_as(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::string& path,
                     const std::string& bytes)
{
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // setuid comes last because giving up root also gives up the right to change groups.
        if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(255);
        // The errno travels as the exit status, for example 13 for EACCES; 255 is kept for a
        // failed identity change.
        _exit(try_send(path, bytes));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255)
        throw std::runtime_error("sender could not take the identity " + std::to_string(uid));
    return WEXITSTATUS(status);
}

bool process_runs(pid_t pid, const std::string& name)
{
    const std::string stat_text = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_start = stat_text.find('(');
    // The name may itself contain ')', so the last one ends it: "42 (a) b) S 1" gives the name "a)
    // b" and the state 'S' two characters further on.
    const std::size_t name_end = stat_text.rfind(')');
    if (name_start == std::string::npos || name_end == std::string::npos || name_end + 2 >= stat_text.size())
        return false;
    return stat_text.substr(name_start + 1, name_end - name_start - 1) == name && stat_text[name_end + 2] != 'Z';
}

long memory_kib(pid_t pid, const std::string& field)
{
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":"))
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

std::vector<std::string> lines_containing(const std::string& text, const std::string& needle)
{
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(needle) != std::string::npos)
            found.push_back(line);
    return found;
}

std::size_t line_index(const std::string& text, const std::string& needle)
{
    std::istringstream lines(text);
    std::size_t index = 0;
    for (std::string line; std::getline(lines, line); ++index)
        if (line.find(needle) != std::string::npos)
            return index;
    // npos is the largest size_t, so a missing line compares as later than any found one.
    return std::string::npos;
}

int zombie_children(pid_t parent)
{
    int zombies = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string stat_text = read_file(entry.path().string() + "/stat");
        const std::size_t after_name = stat_text.rfind(')');
        // Entries that are not processes, and processes that vanished since the listing, give no
        // ')' and are skipped.
        if (after_name == std::string::npos)
            continue;
        // After the name come the state and the parent: "7 (sh) Z 42" gives 'Z' and 42.
        std::istringstream fields(stat_text.substr(after_name + 2));
        char state = 0;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent && state == 'Z')
            ++zombies;
    }
    return zombies;
}

} // namespace vardex::intervention::testing
