#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace vardex::agent::test {

using namespace std::chrono_literals;

// A private VARDEX_ROOT with var/run for the server socket and a stand-in
// systemctl whose "is-active" answer the test sets. Removed with the object.
class agent_root {
public:
    agent_root();
    ~agent_root();
    agent_root(const agent_root&) = delete;
    agent_root& operator=(const agent_root&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // What the stand-in systemctl prints, and the arguments it was last called with.
    void set_service_state(const std::string& state) const;
    std::string systemctl_arguments() const;
    std::filesystem::path socket() const { return path_ / "var/run/vardex.sock"; }

private:
    std::filesystem::path path_;
};

// The real vardex-ebpf under `root`; standard output and error go to files.
// Killed and reaped if still running when the object goes.
class agent_process {
public:
    agent_process(const agent_root& root, const std::vector<std::string>& arguments);
    ~agent_process();
    agent_process(const agent_process&) = delete;
    agent_process& operator=(const agent_process&) = delete;

    std::string out() const;
    std::string err() const;
    // Waits until standard output holds `text`; false when the process ended or time ran out first.
    bool wait_for_out(const std::string& text, std::chrono::milliseconds limit = 20s);
    void signal(int number) const;
    pid_t pid() const { return pid_; }
    bool running();
    // The exit status once the process ended within `limit`; a signal death counts as 128 + number.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = 20s);

private:
    std::filesystem::path out_path_;
    std::filesystem::path err_path_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Runs a program to completion without a shell; its standard output, or nullopt if it failed.
std::optional<std::string> run_capture(const std::string& program, const std::vector<std::string>& arguments,
                                       const std::filesystem::path& root);

// The stand-in kernel module device under `root` (vardex-kmod-standin COMMAND...).
std::string standin(const agent_root& root, const std::vector<std::string>& commands);

// One real agent for a whole test suite: under its own root with the module stand-in, serving
// once every loader has started.
struct suite_agent {
    std::unique_ptr<agent_root> root;
    std::unique_ptr<agent_process> agent;
    bool ready = false;

    void start();
    // Stops it as an operator would (the second request ends the module relay that the first
    // starts) and expects a clean exit.
    void stop();
    // The agent's "OBJECT: PROGRAM not loaded: why" line; empty when the program (or its
    // stand-in) serves, so that its events can be seen here.
    std::string refusal(const std::string& object, const std::string& program) const;
};

} // namespace vardex::agent::test
