/*
 * Runs getfacl as a child process and returns what it writes to standard output, captured through
 * a pipe. The parent closes its own write end, reads to end of file and only then reaps the child.
 */
#include "getfacl_text.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vardex::agent {

namespace {

std::string read_all(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried; any other error ends the text with what has
        // arrived so far.
        if (got > 0)
            text.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            return text;
    }
}

void wait_for(pid_t child)
{
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

std::string getfacl_text(const std::string& path)
{
    int output[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copy made by dup2 on
    // standard output lacks the flag and stays open.
    if (::pipe2(output, O_CLOEXEC) != 0) {
        std::fputs("Error: Failed to run getfacl command.\n", stderr);
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    // A path of "-" makes getfacl read names from standard input; give it none.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    // The path comes from a monitored command line: "--" keeps it from being taken as an option.
    char program[] = "getfacl";
    char end_of_options[] = "--";
    std::string path_argument = path;
    char* argv[] = {program, end_of_options, path_argument.data(), nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawnp(&child, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (spawned != 0) {
        ::close(output[0]);
        std::fputs("Error: Failed to run getfacl command.\n", stderr);
        return {};
    }
    // Reading comes before waiting: a child with more output than the pipe holds would block, and
    // never exit, if nobody read.
    std::string text = read_all(output[0]);
    ::close(output[0]);
    wait_for(child);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

} // namespace vardex::agent
