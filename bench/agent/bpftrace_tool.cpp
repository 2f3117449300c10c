// A bpftrace script printing one line per event from the tracepoints of each kind,
// machine-wide as the agent reports them.
#include "piped_process.hpp"
#include "process_stats.hpp"
#include "storm_tool.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The script for a kind; its lines carry "ppid:P pid:P" and, for files, the path.
std::string script_for(const std::string& kind)
{
    // Left open on purpose: each branch appends the expression for %s and closes the printf call
    // and the block.
    const std::string ids = "printf(\"ppid:%d pid:%d %s\\n\", curtask->real_parent->tgid, pid, ";
    if (kind == "open")
        return "tracepoint:syscalls:sys_enter_openat /args->flags & 64/ { " + ids + "str(args->filename)); }";
    if (kind == "exec")
        return "tracepoint:sched:sched_process_exec { " + ids + "str(args->filename)); }";
    return "tracepoint:syscalls:sys_enter_connect { " + ids + "comm); }";
}

class bpftrace_watch : public storm_watch {
public:
    explicit bpftrace_watch(const load_target& target)
    {
        const std::string kind = target.kind->name;
        const std::string self = std::to_string(getpid());
        // Text that marks a line as this run's own: the marker in the path for open, this process
        // as parent for exec, this process itself for connect. The spaces keep ids whole: with id
        // 41, "ppid:41 " does not match "ppid:412 ", and " pid:41 " does not match inside "ppid:41
        // ".
        counted_ = kind == "open" ? target.marker : kind == "exec" ? "ppid:" + self + " " : " pid:" + self + " ";
        // The handler runs on the reading thread as soon as the process starts, so counted_ has to
        // be set before this and the counters are atomic.
        script_ = std::make_unique<piped_process>(
            std::vector<std::string>{"bpftrace", "-e", script_for(kind)}, [this](std::string_view line) {
                if (line.starts_with("Attaching")) {
                    attached_ = true;
                } else if (line.starts_with("Lost ")) {
                    // Skips the five characters of "Lost " and reads the digits that follow, so
                    // "Lost 12 events" adds 12.
                    lost_ += std::strtoull(std::string(line.substr(5)).c_str(), nullptr, 10);
                } else {
                    all_.fetch_add(1, std::memory_order_relaxed);
                    if (line.find(counted_) != std::string_view::npos)
                        ours_.fetch_add(1, std::memory_order_relaxed);
                }
            });
        // Waits at most 30 s (300 times 100 ms) for the handler to set attached_.
        for (int i = 0; i < 300 && !attached_; ++i)
            std::this_thread::sleep_for(100ms);
        // Attaching is announced just before the probes are in place.
        std::this_thread::sleep_for(1s);
    }
    storm_totals totals() override
    {
        return {ours_.load(), all_.load(), lost_.load(), cpu_seconds(script_->pid()), 0};
    }
    pid_t tool_pid() const override { return script_->pid(); }

private:
    std::string counted_;
    std::atomic<bool> attached_{false};
    std::atomic<unsigned long long> ours_{0};
    std::atomic<unsigned long long> all_{0};
    std::atomic<unsigned long long> lost_{0};
    // Declared last so that it is destroyed first: its destructor joins the reading thread, which
    // still uses the members above.
    std::unique_ptr<piped_process> script_;
};

class bpftrace_tool : public storm_tool {
public:
    std::string name() const override { return "bpftrace"; }
    std::string unavailable() const override
    {
        // Zero needs a normal exit with code 0; a program that cannot be started gives -1.
        return run_to_end({"bpftrace", "--version"}, "/dev/null") == 0 ? "" : "bpftrace is not installed (Debian package bpftrace)";
    }
    std::unique_ptr<storm_watch> watch(const load_target& target) override
    {
        return std::make_unique<bpftrace_watch>(target);
    }
};

} // namespace

std::unique_ptr<storm_tool> make_bpftrace_tool()
{
    return std::make_unique<bpftrace_tool>();
}
