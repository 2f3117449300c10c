/*
 * Turns command-line flags into a tool_choice, then hands the tools it leaves switched on to the
 * benchmark. Parsing changes the choice one flag at a time and reports a refusal as text, leaving
 * the choice as it was. The run builds each tool only when its turn comes and destroys it before
 * the next, so two tools never exist at once.
 */
#include "tool_options.hpp"

#include <cstdio>
#include <filesystem>

std::string take_tool_option(const std::string& flag, const std::string& value, tool_choice& choice)
{
    if (flag == "--agent") {
        const auto equals = value.find('='), comma = value.find(',');
        if (equals == std::string::npos || equals == 0 || equals + 1 == value.size())
            return "--agent takes LABEL=\"AGENT [OPTION...]\"[,SUB], not '" + value + "'";
        // For new=/b/x,/c/s the equals is at 3 and the comma at 8, so 8 - 3 - 1 = 4 characters
        // give /b/x. Without a comma, npos as the count takes the rest.
        const std::string agent = value.substr(equals + 1, comma == std::string::npos ? comma : comma - equals - 1);
        // Options are cut off at the first space before the directory is taken: "/b/vardex-ebpf
        // -q" gives /b/vardex-sub.
        const std::string sub = comma == std::string::npos
                                    ? (std::filesystem::path(agent.substr(0, agent.find(' '))).parent_path() /
                                       "vardex-sub")
                                          .string()
                                    : value.substr(comma + 1);
        choice.agents.push_back({value.substr(0, equals), agent, sub});
        return "";
    }
    if (flag == "--without") {
        if (value != "agent" && value != "auditd" && value != "bpftrace")
            return "--without takes agent, auditd or bpftrace, not '" + value + "'";
        (value == "agent" ? choice.agent : value == "auditd" ? choice.auditd : choice.bpftrace) = false;
        return "";
    }
    return "unknown option " + flag;
}

std::vector<std::string> run_tools(const tool_choice& choice, const std::function<void(storm_tool&)>& measure,
                                   bool& failed)
{
    std::vector<std::string> absent;
    const auto run = [&](storm_tool& tool, bool must_run) {
        if (const std::string why = tool.unavailable(); !why.empty()) {
            std::printf("\n%s: NOT MEASURED: %s\n", tool.name().c_str(), why.c_str());
            std::fflush(stdout);
            absent.push_back(tool.name() + ": " + why);
            // Sticky: a later tool that does run never clears an earlier failure.
            failed = failed || must_run;
            return;
        }
        measure(tool);
    };
    if (choice.agent) {
        // A copy, so the default build can be added without touching the caller's choice.
        std::vector<tool_choice::agent_build> agents = choice.agents;
        if (agents.empty())
            agents.push_back({"agent", VARDEX_EBPF_PROGRAM, VARDEX_SUB_PROGRAM});
        for (const auto& [label, agent, sub] : agents)
            run(*make_agent_tool(label, agent, sub), true);
    }
    if (choice.auditd)
        run(*make_auditd_tool(), false);
    if (choice.bpftrace)
        run(*make_bpftrace_tool(), false);
    return absent;
}
