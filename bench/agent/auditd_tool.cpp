// auditd with rules on the system calls of each kind, limited to the generator's process
// (its children for exec); its log is counted as it grows, its lost counter is the judge.
// An auditd started here logs to a file of its own that is never rotated; a running one
// is read in its own log, from the start again when the log was rotated.
#include "process_stats.hpp"
#include "storm_tool.hpp"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Measures auditd by adding a keyed rule for one kind of system call and counting the records with
// that key in its log. auditd_tool finds a running daemon or starts one, and switches auditing on;
// each watch it hands out owns one rule, from constructor to destructor. A call to totals reads on
// from where the last one stopped, so the counts are running totals that a caller compares before
// and after a load. The key links the parts: rule_for sets it, totals looks for it and the
// destructor deletes by it.
constexpr const char* system_config = "/etc/audit/auditd.conf";
constexpr const char* system_log = "/var/log/audit/audit.log";

// The system's configuration with our log file and no rotation.
bool write_config(const std::filesystem::path& directory)
{
    std::ifstream in(system_config);
    std::ofstream out(directory / "auditd.conf");
    std::string line;
    while (std::getline(in, line)) {
        // The space after the name is part of the match, and a line such as "max_log_file = 8" is
        // copied unchanged because the match must start the line.
        if (line.rfind("log_file ", 0) == 0)
            line = "log_file = " + (directory / "audit.log").string();
        else if (line.rfind("max_log_file_action ", 0) == 0)
            line = "max_log_file_action = IGNORE";
        out << line << '\n';
    }
    // Closing flushes the file, so a failed write shows in the result below.
    out.close();
    // auditd refuses a configuration that others may write.
    std::filesystem::permissions(directory / "auditd.conf", std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write |
                                                               std::filesystem::perms::group_read);
    // A source that could not be opened fails without reaching its end, so eof() tells a full copy
    // from none.
    return in.eof() && out.good();
}

// Runs the command through the shell and collects its stdout; the text is empty when the command
// could not be run.
std::string command_output(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, got);
        pclose(pipe);
    }
    return text;
}

// A field of `auditctl -s`, such as "lost" or "enabled".
unsigned long long audit_status(const std::string& field)
{
    std::istringstream lines(command_output("auditctl -s 2>/dev/null"));
    std::string name;
    unsigned long long value = 0;
    // Takes the first word of each line as a name and drops the rest, so "lost 12" gives 12 for
    // "lost". A field that is absent reads as 0, as does a failed auditctl.
    while (lines >> name) {
        if (name == field && lines >> value)
            return value;
        lines.ignore(4096, '\n');
    }
    return 0;
}

// Pids of the processes named `name` (kauditd, the kernel's sender, does part of the work).
std::vector<pid_t> pids_named(const std::string& name)
{
    std::vector<pid_t> pids;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return pids;
    while (dirent* entry = readdir(proc)) {
        // Entries that are not process directories turn into 0 and are skipped.
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        // A process may end between the listing and this read; the line then cannot be read and
        // the pid is left out.
        std::ifstream comm("/proc/" + std::string(entry->d_name) + "/comm");
        std::string text;
        if (std::getline(comm, text) && text == name)
            pids.push_back(pid);
    }
    closedir(proc);
    return pids;
}

// Builds the auditctl command for one kind. The arch filter comes before -S because the system
// call's name is looked up for that architecture.
std::vector<std::string> rule_for(const load_target& target, const std::string& key)
{
    const std::string self = std::to_string(getpid());
    const std::string kind = target.kind->name;
    std::vector<std::string> rule = {"auditctl", "-a", "always,exit", "-F", "arch=b64"};
    // Only openat calls whose third argument, the flags, has bit 0x40 set are logged, so plain
    // opens by this process stay out of the count.
    if (kind == "open")
        rule.insert(rule.end(), {"-S", "openat", "-F", "a2&0x40", "-F", "pid=" + self});
    else if (kind == "exec")
        rule.insert(rule.end(), {"-S", "execve", "-F", "ppid=" + self});
    else
        rule.insert(rule.end(), {"-S", "connect", "-F", "pid=" + self});
    rule.insert(rule.end(), {"-k", key});
    return rule;
}

// One rule and the place in the log up to which its records have been counted.
class auditd_watch : public storm_watch {
public:
    auditd_watch(const load_target& target, pid_t daemon, std::string log_path)
        : daemon_(daemon), log_path_(std::move(log_path))
    {
        key_ = std::string("vardexbench-") + target.kind->name;
        exec_ = std::string(target.kind->name) == "exec";
        // The kernel keeps at most 15 characters of a command name, so a longer one is cut to
        // match the log. The closing quote makes the whole name match, not just its start.
        exec_comm_ = " comm=\"" + std::filesystem::path(exec_program).filename().string().substr(0, 15) + "\"";
        std::error_code error;
        // The end of the log is noted before the rule is added, so older records are passed over
        // and none of the rule's own are missed. A log that does not exist yet is read from 0.
        offset_ = static_cast<std::streamoff>(std::filesystem::file_size(log_path_, error));
        if (error)
            offset_ = 0;
        rule_ok_ = run_to_end(rule_for(target, key_), "/dev/null") == 0;
        if (!rule_ok_)
            std::fprintf(stderr, "auditd: the rule for %s was refused\n", target.kind->name);
    }
    // Deletes by key, which leaves rules with other keys in place.
    ~auditd_watch() override { run_to_end({"auditctl", "-D", "-k", key_}, "/dev/null"); }
    storm_totals totals() override
    {
        std::error_code error;
        // A missing log gives a size of -1 after the cast and so also starts again from 0.
        if (static_cast<std::streamoff>(std::filesystem::file_size(log_path_, error)) < offset_)
            offset_ = 0; // rotated
        std::ifstream log(log_path_);
        log.seekg(offset_);
        std::string line;
        const std::string keyed = "key=\"" + key_ + "\"";
        while (std::getline(log, line)) {
            if (log.eof())
                break; // a line still being written is counted next time
            // The 1 is for the newline that getline removes: a line of 200 characters moves the
            // offset by 201, to the start of the next.
            offset_ += static_cast<std::streamoff>(line.size() + 1);
            // The exec rule also sees this program's own auditctl runs; only the generator's count.
            if (line.rfind("type=SYSCALL", 0) == 0 && line.find(keyed) != std::string::npos &&
                (!exec_ || line.find(exec_comm_) != std::string::npos))
                ++ours_;
        }
        // The daemon and the kernel's thread are added up, so the cost covers both sides of the
        // delivery.
        double cpu = 0;
        for (pid_t pid : pids_named("auditd"))
            cpu += cpu_seconds(pid);
        for (pid_t pid : pids_named("kauditd"))
            cpu += cpu_seconds(pid);
        // Only keyed lines are counted, so ours and all lines are the same number. The last 0 is
        // the reader's CPU time, as no separate subscriber runs here.
        return {ours_, ours_, audit_status("lost"), cpu, 0};
    }
    pid_t tool_pid() const override { return daemon_; }

private:
    pid_t daemon_;
    std::string log_path_;
    std::string key_;
    std::streamoff offset_ = 0;
    bool rule_ok_ = false;
    bool exec_ = false;
    std::string exec_comm_;
    unsigned long long ours_ = 0;
};

class auditd_tool : public storm_tool {
public:
    auditd_tool()
    {
        if (run_to_end({"auditctl", "-v"}, "/dev/null") != 0) {
            problem_ = "auditd is not installed (Debian package auditd)";
            return;
        }
        // Read before auditing is switched on below, so that the destructor can put the old value
        // back.
        was_enabled_ = audit_status("enabled");
        if (pids_named("auditd").empty()) {
            char pattern[] = "/tmp/vardex-audit-XXXXXX";
            if (mkdtemp(pattern) == nullptr || !write_config(pattern)) {
                problem_ = "no configuration for auditd";
                return;
            }
            directory_ = pattern;
            log_path_ = (directory_ / "audit.log").string();
            // auditd puts itself in the background, so this returns while the daemon runs on and
            // its pid has to be found by name.
            if (run_to_end({"auditd", "-c", directory_.string()}, "/dev/null") != 0) {
                problem_ = "auditd would not start";
                return;
            }
            started_ = true;
            // Waits up to 5 s for the daemon to show up under its name.
            for (int i = 0; i < 50 && pids_named("auditd").empty(); ++i)
                std::this_thread::sleep_for(100ms);
        }
        const auto daemons = pids_named("auditd");
        daemon_ = daemons.empty() ? -1 : daemons.front();
        // Debian's default rules use this backlog.
        run_to_end({"auditctl", "-e", "1", "-b", "8192"}, "/dev/null");
    }
    ~auditd_tool() override
    {
        if (!problem_.empty())
            return;
        run_to_end({"auditctl", "-e", std::to_string(was_enabled_)}, "/dev/null");
        // An auditd that was already running is left alone.
        if (started_ && daemon_ > 0)
            kill(daemon_, SIGTERM);
        // The daemon is not a child of this process and cannot be waited for; signal 0 only asks
        // whether the pid still exists, for up to 5 s.
        for (int i = 0; i < 50 && started_ && kill(daemon_, 0) == 0; ++i)
            std::this_thread::sleep_for(100ms);
        // Set only when the daemon was started here, and removed after the wait because its log is
        // inside.
        if (!directory_.empty())
            std::filesystem::remove_all(directory_);
    }
    std::string name() const override { return "auditd"; }
    std::string unavailable() const override { return problem_; }
    std::unique_ptr<storm_watch> watch(const load_target& target) override
    {
        return std::make_unique<auditd_watch>(target, daemon_, log_path_);
    }

private:
    std::string problem_;
    std::filesystem::path directory_;
    // Stays at the system's log when auditd was already running; a daemon started here replaces it
    // with its own file.
    std::string log_path_ = system_log;
    bool started_ = false;
    pid_t daemon_ = -1;
    unsigned long long was_enabled_ = 0;
};

} // namespace

std::unique_ptr<storm_tool> make_auditd_tool()
{
    return std::make_unique<auditd_tool>();
}
