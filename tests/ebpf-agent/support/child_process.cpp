/*
 * Starts real programs with fork and exec, either as a long-lived child tied to an object or as a
 * call that waits for the exit status. A forked child that cannot go on leaves through _exit,
 * which skips the exit handlers and stdio buffers copied from the parent.
 */
#include "child_process.hpp"

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vardex::agent::test {

child_process::child_process(const std::filesystem::path& program, const std::filesystem::path& directory)
{
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        if (::chdir(directory.c_str()) != 0)
            ::_exit(126);
        ::execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Until exec succeeds this link still names the test program. The kernel gives a resolved
    // path, so `program` must be absolute and free of symlinks to compare equal.
    const auto exe_link = "/proc/" + std::to_string(pid_) + "/exe";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        if (std::filesystem::read_symlink(exe_link, error) == program)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    throw std::runtime_error("child did not start " + program.string());
}

child_process::~child_process()
{
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

int run_program(const std::string& program, std::initializer_list<std::string> arguments)
{
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments);
    // These pointers lead into `words`, which must not grow or change from here on.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // Death by a signal gives -1, while a program that could not be executed gives 127.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace vardex::agent::test
