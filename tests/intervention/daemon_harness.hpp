#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vardex::intervention::testing {

using namespace std::chrono_literals;

// A private directory tree for one test, removed afterwards. Open to all users
// (0755) so that commands running as nobody can reach scripts inside it.
class temp_tree {
public:
    temp_tree();
    ~temp_tree();
    temp_tree(const temp_tree&) = delete;
    temp_tree& operator=(const temp_tree&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& text, mode_t mode);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

struct launch_options {
    std::vector<std::string> arguments;    // without the program name
    std::string working_directory;         // empty: the test's own
    std::string vardex_root;               // empty: VARDEX_ROOT unset
    std::vector<gid_t> supplementary_groups; // given to the daemon before it starts (needs root)
    int cpu = -1;                            // >= 0: all of the daemon's threads run on this CPU only
    std::vector<std::string> environment;    // "NAME=value" set for the daemon on top of the test's own
};

// The real daemon as a child process; standard output and error go to files.
class daemon_process {
public:
    daemon_process(const launch_options& options, const std::string& output_dir);
    ~daemon_process(); // kills a daemon that is still running
    daemon_process(const daemon_process&) = delete;
    daemon_process& operator=(const daemon_process&) = delete;

    pid_t pid() const { return pid_; }
    void send_signal(int signal) const;
    // Exit status, or -1 when it did not end in time (it is then killed), or 128+signal.
    int wait_exit(std::chrono::milliseconds limit = 10s);
    std::string standard_output() const;
    std::string standard_error() const;

private:
    pid_t pid_ = -1;
    std::string stdout_path_;
    std::string stderr_path_;
};

struct run_result {
    int status;
    std::string out;
    std::string err;
};

// Runs the daemon to its end (for options that make it stop by itself).
run_result run_daemon(const launch_options& options, const std::string& output_dir);

// Polls a file until it contains `text`; false after `limit`.
bool wait_for_text(const std::string& path, const std::string& text, std::chrono::milliseconds limit = 10s);

// Sends one datagram to the socket at `path`; throws when it cannot.
void send_datagram(const std::string& path, const std::string& bytes);

// Sends one datagram from a child process running as `uid`/`gid` with exactly
// `groups` as its supplementary groups (needs root); 0 or the send's errno.
int send_datagram_as(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::string& path,
                     const std::string& bytes);

// Whether `pid` is a live process (neither gone nor a zombie) whose command name is `name`.
bool process_runs(pid_t pid, const std::string& name);

// A "Vm..." figure of /proc/<pid>/status in KiB, -1 when it cannot be read.
long memory_kib(pid_t pid, const std::string& field);

// Lines of `text` that contain `needle`, in order.
std::vector<std::string> lines_containing(const std::string& text, const std::string& needle);

// Position of the first line containing `needle`, npos when none.
std::size_t line_index(const std::string& text, const std::string& needle);

// Children of `parent` that have ended but were never waited for.
int zombie_children(pid_t parent);

} // namespace vardex::intervention::testing
