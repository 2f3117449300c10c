/*
 * Starts a program with posix_spawn and gives the test its output line by line, its signals and
 * its exit status. The constructor keeps the read ends of two pipes and the pid; the destructor
 * kills and reaps a child nobody has waited for, then closes the pipes.
 */
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace pubsub_test {

// A program started with its standard output and error on pipes; the environment is inherited.
class child_process {
public:
    explicit child_process(const std::vector<std::string>& args)
    {
        int out[2], err[2];
        // O_CLOEXEC keeps the pipe ends out of the started program; the copies that dup2 makes on
        // 1 and 2 do not carry the flag and stay open there.
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<char*> argv;
        // The pointers borrow the strings in args, which outlive the spawn call. argv[0] is used
        // as a path, with no PATH search.
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its write ends, or reads would never see the end of output after
        // the child exits.
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }

    ~child_process()
    {
        // status_ stays negative until wait() has reaped the child, so a pid already reaped is not
        // signalled.
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            wait();
        }
        close(out_);
        close(err_);
    }

    bool started() const { return pid_ > 0; }

    // The next line of standard output without its newline; empty at the end.
    std::string read_line() { return read_line_from(out_); }
    std::string read_error_line() { return read_line_from(err_); }

    std::string read_all_errors() { return read_all(err_); }

    void signal(int number) { kill(pid_, number); }

    // The exit status, or 128 + signal number.
    int wait()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        // An exit code of 3 gives 3; death by SIGKILL, signal 9, gives 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }

private:
    static std::string read_line_from(int fd)
    {
        std::string line;
        char c;
        // Reading one byte at a time leaves everything after the newline in the pipe for the next
        // call.
        while (::read(fd, &c, 1) == 1 && c != '\n')
            line.push_back(c);
        return line;
    }

    static std::string read_all(int fd)
    {
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    int status_ = -1;
};

} // namespace pubsub_test
