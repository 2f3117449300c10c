// A tool that reports the storm's events: the agent with a vardex-sub subscriber, auditd,
// or a bpftrace script. Each is asked for running totals; the benchmark takes differences.
#pragma once

#include "storm_generator.hpp"

#include <sys/types.h>

#include <memory>
#include <string>

struct storm_totals {
    unsigned long long ours = 0; // lines for the generator's events
    unsigned long long all = 0;  // lines of the watched kind from the whole machine
    unsigned long long lost = 0; // the tool's own count of events it could not report
    double tool_cpu = 0;         // seconds of the tool's processes
    double reader_cpu = 0;       // seconds of the subscriber reading the lines, where there is one
};

// Watching one kind of event; ends the watch when destroyed.
class storm_watch {
public:
    virtual ~storm_watch() = default;
    virtual storm_totals totals() = 0;
    // The process whose memory is the tool's, while watching.
    virtual pid_t tool_pid() const = 0;
};

class storm_tool {
public:
    virtual ~storm_tool() = default;
    virtual std::string name() const = 0;
    // Why the tool cannot take part (not installed, would not start); empty when it can.
    virtual std::string unavailable() const = 0;
    virtual std::unique_ptr<storm_watch> watch(const load_target& target) = 0;
};

std::unique_ptr<storm_tool> make_agent_tool(const std::string& label, const std::string& agent_program,
                                            const std::string& sub_program);
std::unique_ptr<storm_tool> make_auditd_tool();
std::unique_ptr<storm_tool> make_bpftrace_tool();
