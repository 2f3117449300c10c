// The tools an event benchmark runs, chosen on its command line:
//   --agent LABEL="AGENT [OPTION...]"[,SUB]   an agent build to run, read by SUB (default: the
//                                            vardex-sub beside AGENT); repeatable to compare builds
//   --without agent|auditd|bpftrace          leaves that tool out
// Without --agent the vardex-ebpf and vardex-sub built beside the benchmark are run.
#pragma once

#include "storm_tool.hpp"

#include <functional>
#include <string>
#include <vector>

struct tool_choice {
    struct agent_build {
        std::string label;
        std::string agent;
        std::string sub;
    };
    std::vector<agent_build> agents;
    bool agent = true;
    bool auditd = true;
    bool bpftrace = true;
};

inline constexpr const char* tool_options_usage =
    "[--agent LABEL=\"AGENT [OPTION...]\"[,SUB]]... [--without agent|auditd|bpftrace]...";

// Takes `flag` and its `value` when the flag is one of the above: "" when taken, else why not.
std::string take_tool_option(const std::string& flag, const std::string& value, tool_choice& choice);

// Hands each chosen tool in turn (the agents first) to `measure`. A tool that cannot take part
// is printed as NOT MEASURED and its reason returned; `failed` is set when that tool is an
// agent, which is built with the benchmark and so must run.
std::vector<std::string> run_tools(const tool_choice& choice, const std::function<void(storm_tool&)>& measure,
                                   bool& failed);
