/*
 * Turns the command line into an agent_options value and then judges it in separate steps. Parsing
 * only records what was given; the two functions after it return an exit status when the process
 * should end, or nullopt to carry on. The caller asks for help and version first, so those are
 * answered even when other options would be refused.
 */
#include "ebpf-agent/main/agent_options.hpp"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>

namespace vardex::agent {

namespace {

// Automatic base; text that does not convert counts as 0.
std::uint32_t option_number(const char* text)
{
    // Base 0 reads 0x10 as 16 and 010 as 8; text after the digits is ignored, so 8x gives 8.
    return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 0));
}

constexpr const char* usage =
    "Usage: vardex-ebpf [-d] [-s MIB] [-t MASK] [--metrics ADDR:PORT]\n"
    "Collects kernel events and publishes them as text lines to local subscribers.\n"
    "  -s MIB     ring buffer size of each probe group in MiB: a power of 2 from 4 to 1024 (default 4)\n"
    "  -t MASK    only checked: 0 is refused, any other value is ignored (all topics are collected)\n"
    "  -d         accepted and ignored\n"
    "  --metrics ADDR:PORT\n"
    "             serve Prometheus metrics at http://ADDR:PORT/metrics (default: none)\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n";

// Starts above the range of a char, so these values cannot collide with the option letters
// getopt_long returns.
enum long_only : int { help_option = 256, version_option, metrics_option };

const option long_options[] = {
    {"help", no_argument, nullptr, help_option},
    {"version", no_argument, nullptr, version_option},
    {"metrics", required_argument, nullptr, metrics_option},
    {nullptr, 0, nullptr, 0},
};

} // namespace

agent_options parse_agent_options(int argc, char** argv)
{
    agent_options options;
    int letter;
    while ((letter = getopt_long(argc, argv, "ds:t:", long_options, nullptr)) != -1) {
        switch (letter) {
        case help_option:
            options.help = true;
            break;
        case version_option:
            options.version = true;
            break;
        case metrics_option:
            options.metrics_address = optarg;
            break;
        case 's':
            options.ring_mib = option_number(optarg);
            break;
        case 't':
            options.topic_mask = option_number(optarg);
            break;
        // Takes -d, which has no effect, as well as the '?' that getopt_long returns for an
        // unknown option or a missing argument.
        default:
            break;
        }
    }
    return options;
}

std::optional<int> answer_agent_query(const agent_options& options)
{
    // Help wins when both were asked for.
    if (options.help)
        std::fputs(usage, stdout);
    else if (options.version)
        std::printf("vardex-ebpf %s\n", VARDEX_VERSION);
    else
        return std::nullopt;
    return 0;
}

std::optional<int> refuse_agent_options(const agent_options& options)
{
    constexpr int refused = 255;
    if (options.topic_mask == 0) {
        std::fputs("not a valid topic_mask\n", stderr);
        return refused;
    }
    const char* reason = nullptr;
    // One unsigned comparison checks both ends: 3 - 4 wraps to 4294967295 and is refused, 4 gives
    // 0 and 1024 gives 1020, which pass. The next test relies on a power of 2 having a single bit
    // set: 8 & 7 is 0, while 6 & 5 is 4 and is refused.
    if (options.ring_mib - 4u > 1020u)
        reason = "[Quelmark] ringbuf_size should be 4 and 1024 (Mb)\n";
    else if ((options.ring_mib & (options.ring_mib - 1)) != 0)
        reason = "[Quelmark] ringbuf_size should be power of 2\n";
    if (reason == nullptr)
        return std::nullopt;
    std::fputs(reason, stderr);
    std::fputs("Not a valid ring buffer size\n", stderr);
    return refused;
}

} // namespace vardex::agent
