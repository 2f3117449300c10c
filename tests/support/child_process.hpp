// Real child processes for tests: a body run in a fork, a program run to its end, and a
// program kept running with its output on pipes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace vardex::test {

struct child_result {
    pid_t pid;
    int status; // as waitpid reports it
};

// Forks, runs body in the child and exits with its result; waits for the child.
child_result run_child(const std::function<int()>& body);

// A child that waits in pause() until killed.
pid_t start_sleeping_child();

// execve with exactly these arguments and environment (for a child: returns only on failure).
int exec_program(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env);

// Runs a program, looked up in PATH, to its end (no shell); returns its exit status, or -1.
int run_program(const std::string& program, std::initializer_list<std::string> arguments);

// A program started from args[0] (looked up in PATH when it has no slash) in `directory`
// (the current one when empty), its standard output and error on pipes, the environment
// inherited. The constructor returns once the program has replaced the fork or failed to;
// the process is killed and reaped when the object goes, unless waited for.
class child_process {
public:
    explicit child_process(const std::vector<std::string>& args, const std::filesystem::path& directory = {});
    ~child_process();
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The next line of standard output (or error) without its newline; empty at the end.
    std::string read_line();
    std::string read_error_line();
    // Standard output (or error) up to its end.
    std::string read_all_output();
    std::string read_all_errors();

    void signal(int number);

    // The exit status, or 128 + signal number.
    int wait();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    int status_ = -1;
};

} // namespace vardex::test
