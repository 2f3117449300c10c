#include "ebpf-agent/main/agent_options.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vardex::agent {

namespace {

// Automatic base; text that does not convert counts as 0.
std::uint32_t option_number(const char* text)
{
    return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 0));
}

} // namespace

agent_options parse_agent_options(int argc, char** argv)
{
    agent_options options;
    int letter;
    while ((letter = getopt(argc, argv, "ds:t:")) != -1) {
        switch (letter) {
        case 's':
            options.ring_mib = option_number(optarg);
            break;
        case 't':
            options.topic_mask = option_number(optarg);
            break;
        default:
            break;
        }
    }
    return options;
}

std::optional<int> refuse_agent_options(const agent_options& options)
{
    constexpr int refused = 255;
    if (options.topic_mask == 0) {
        std::fputs("not a valid topic_mask\n", stderr);
        return refused;
    }
    const char* reason = nullptr;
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
