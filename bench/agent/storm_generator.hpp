// The load: events of one kind made at a paced rate by a few threads of this process.
// exec runs exec_nop (static, exits at once), open creates (and removes) a file, connect makes a TCP connection
// to a listener on loopback.
#pragma once

#include <netinet/in.h>
#include <spawn.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

struct load_kind {
    const char* name;
    std::int32_t topic;
    const char* unit;
    std::vector<int> default_rates;
};

extern const std::vector<load_kind> load_kinds;
// The program the exec load runs, by its build path.
extern const char* const exec_program;
const load_kind* find_load_kind(const std::string& name);

// Starts `arguments` (found on PATH) in a new session with no signals blocked and the
// file actions given; -1 when it cannot be started.
pid_t spawn_with(const std::vector<std::string>& arguments, posix_spawn_file_actions_t& actions);
// Starts `arguments` in a new session with no signals blocked; output (stdout and stderr)
// to the file `output` when given. -1 when it cannot be started.
pid_t spawn(const std::vector<std::string>& arguments, const char* output);
// Runs `arguments` to its end, output to `output` when given; its wait status.
int run_to_end(const std::vector<std::string>& arguments, const char* output = nullptr);

// Accepts and closes connections on loopback until destroyed.
class loopback_listener {
public:
    loopback_listener();
    ~loopback_listener();
    loopback_listener(const loopback_listener&) = delete;
    loopback_listener& operator=(const loopback_listener&) = delete;
    bool ok() const { return thread_.joinable(); }
    const sockaddr_in& address() const { return address_; }

private:
    int fd_ = -1;
    sockaddr_in address_{};
    std::thread thread_;
};

// What the generators need: the marker the file names and exec arguments carry, where
// created files go, and the listener connects go to.
struct load_target {
    const load_kind* kind = nullptr;
    std::string marker;
    std::string directory;
    sockaddr_in listener{};
};

// What a generator has made so far, read while it runs, and a request to end it early.
struct load_progress {
    std::atomic<unsigned long long> made{0};
    std::atomic<bool> stop{false};
};

// Makes events of the target's kind at `rate` per second on four pacing threads until `end`
// or until `progress.stop`; the number made.
unsigned long long generate(const load_target& target, int rate, std::chrono::steady_clock::time_point end,
                            load_progress& progress);
unsigned long long generate(const load_target& target, int rate, std::chrono::steady_clock::time_point end);
