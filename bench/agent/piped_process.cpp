/*
 * Runs a program with its standard output on a pipe and hands each complete line to a callback.
 * The constructor spawns the child and starts the reader thread, which runs until the pipe ends.
 * The destructor stops the child before joining, because the reader sees the end only once the
 * write end is closed.
 */
#include "piped_process.hpp"

#include "storm_generator.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

piped_process::piped_process(const std::vector<std::string>& arguments, line_handler on_line, const char* errors)
    : on_line_(std::move(on_line))
{
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    if (errors != nullptr)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_ = spawn_with(arguments, actions);
    posix_spawn_file_actions_destroy(&actions);
    // While this copy stayed open, read() would never report end of file after the child exits.
    close(pipe_fds[1]);
    const int read_end = pipe_fds[0];
    reader_ = std::thread([this, read_end] { read_lines(read_end); });
}

piped_process::~piped_process()
{
    if (pid_ > 0) {
        kill(pid_, SIGINT);
        int status = 0;
        // Up to 5 s (50 times 100 ms) to end after SIGINT.
        for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (kill(pid_, 0) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    if (reader_.joinable())
        reader_.join();
}

void piped_process::read_lines(int fd)
{
    std::string pending;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t start = 0;
        // The view points into pending, which changes below, so a handler must copy what it keeps.
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
            on_line_(std::string_view(pending).substr(start, end - start));
        // Keeps an unfinished tail: "ab\ncd" delivers "ab" and leaves "cd" for the next read.
        pending.erase(0, start);
    }
    close(fd);
}
