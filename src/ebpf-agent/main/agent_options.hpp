#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vardex::agent {

struct agent_options {
    std::uint32_t ring_mib = 4;
    std::uint32_t topic_mask = 0x0FFFFFFF;
    bool help = false;
    bool version = false;
    std::string metrics_address; // empty: no metrics endpoint
};

// Scans "ds:t:", --metrics ADDR:PORT and --help/--version with getopt_long; unknown letters draw getopt's
// diagnostic and are skipped.
agent_options parse_agent_options(int argc, char** argv);

// Prints the usage or the version and returns 0 when one was asked for.
std::optional<int> answer_agent_query(const agent_options& options);

// Writes the refusal to standard error and returns the exit status (255) when the
// options cannot run the agent; the topic mask is judged before the ring size.
std::optional<int> refuse_agent_options(const agent_options& options);

} // namespace vardex::agent
