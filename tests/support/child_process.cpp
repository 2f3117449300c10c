/*
 * Starts real processes either by a plain fork or through posix_spawnp, and collects how they
 * ended. Argument and environment lists go through one helper that turns strings into the
 * null-terminated arrays exec expects. A child_process owns the read ends of two pipes and the
 * pid; wait() records the status, which tells the destructor whether there is still something to
 * kill and reap. Read large output before calling wait(), because a child blocked on a full pipe
 * does not exit.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vardex::test {

namespace {

// The pointers borrow from `words`, which must outlive the result and stay unmodified.
std::vector<char*> word_pointers(const std::vector<std::string>& words)
{
    std::vector<char*> pointers;
    for (const std::string& word : words)
        pointers.push_back(const_cast<char*>(word.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

std::string read_line_from(int fd)
{
    std::string line;
    char c;
    // Reading one byte at a time leaves what follows the newline in the pipe for the next call or
    // for read_all.
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line.push_back(c);
    return line;
}

std::string read_all(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

} // namespace

child_result run_child(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    // _exit skips the atexit handlers and the stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    if (pid == 0)
        ::_exit(body());
    int status = -1;
    ::waitpid(pid, &status, 0);
    return {pid, status};
}

pid_t start_sleeping_child()
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (;;)
            ::pause();
    }
    return pid;
}

int exec_program(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    std::vector<char*> argv = word_pointers(args);
    std::vector<char*> envp = word_pointers(env);
    ::execve(path.c_str(), argv.data(), envp.data());
    return 127;
}

int run_program(const std::string& program, std::initializer_list<std::string> arguments)
{
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments);
    std::vector<char*> argv = word_pointers(words);
    pid_t child = -1;
    if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    // Death by a signal counts as -1 here, unlike in child_process::wait.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

child_process::child_process(const std::vector<std::string>& args, const std::filesystem::path& directory)
{
    // Close-on-exec drops the original descriptors in the program, while the dup2 copies on 1 and
    // 2 stay open.
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!directory.empty())
        ::posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    std::vector<char*> argv = word_pointers(args);
    // glibc spawns with CLONE_VFORK: this returns after the exec, or with the reason it failed.
    if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // With the parent's write ends closed, reads reach end of file once no process holds the other
    // side.
    out_ = out[0];
    err_ = err[0];
}

child_process::~child_process()
{
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    ::close(out_);
    ::close(err_);
}

std::string child_process::read_line() { return read_line_from(out_); }

std::string child_process::read_error_line() { return read_line_from(err_); }

std::string child_process::read_all_output() { return read_all(out_); }

std::string child_process::read_all_errors() { return read_all(err_); }

void child_process::signal(int number) { ::kill(pid_, number); }

int child_process::wait()
{
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Never negative, so status_ < 0 means not yet waited for; SIGKILL (9) gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
}

} // namespace vardex::test
