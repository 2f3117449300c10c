#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace vardex::agent::test {

// A real process that runs `program` with the argument "30" (a sleep) in `directory`,
// killed and reaped when the object goes. The constructor returns once the program has replaced the fork.
class child_process {
public:
    child_process(const std::filesystem::path& program, const std::filesystem::path& directory);
    ~child_process();
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Runs a program to completion (no shell); returns its exit status, or -1.
int run_program(const std::string& program, std::initializer_list<std::string> arguments);

} // namespace vardex::agent::test
