#include "ebpf-agent/main/service_state.hpp"

#include "libs/paths.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace vardex::agent {

namespace {

// The unit name is cut so that the whole command stays within 100 bytes.
constexpr std::size_t command_limit = 100;
constexpr std::string_view command_words = "systemctl is-active ";

void reap(pid_t child)
{
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

int is_service_active(const std::string& unit)
{
    const std::string program = vardex::libs::root_path("/usr/bin/systemctl");
    const std::string name = unit.substr(0, command_limit - 1 - command_words.size());
    char arg0[] = "systemctl";
    char arg1[] = "is-active";
    char* const arguments[] = {arg0, arg1, const_cast<char*>(name.c_str()), nullptr};

    // No shell: the unit name reaches systemctl as one argument. A program that cannot be
    // executed reads as empty output, as it would through a shell.
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        std::perror("popen failed");
        return -1;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("popen failed");
        close(output[0]);
        close(output[1]);
        return -1;
    }
    if (child == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(output[1], STDOUT_FILENO);
        execv(program.c_str(), arguments);
        _exit(127);
    }
    close(output[1]);

    std::FILE* reader = fdopen(output[0], "r");
    if (reader == nullptr) {
        std::perror("popen failed");
        close(output[0]);
        reap(child);
        return -1;
    }
    int active = 0;
    char line[128];
    while (std::fgets(line, sizeof line, reader) != nullptr) {
        line[std::strcspn(line, "\n")] = '\0';
        if (std::strcmp(line, "active") == 0) {
            active = 1;
            break;
        }
    }
    std::fclose(reader);
    reap(child);
    return active;
}

} // namespace vardex::agent
