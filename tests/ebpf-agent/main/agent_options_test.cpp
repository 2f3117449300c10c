// Option checks of the real vardex-ebpf: refusals end before the device is looked at,
// accepted values get as far as the kernel-module device (absent here).

#include "agent_process.hpp"

#include <gtest/gtest.h>

namespace vardex::agent::test {
namespace {

// Each row is one run of the agent: the arguments go in, and the exit status and both output
// streams are compared afterwards. The tests share one root across their rows but start a new
// process for each, and the status tells the outcomes apart: 255 for a refused value, 1 when
// startup fails later, 0 for help and version.
struct refusal_case {
    const char* name;
    std::vector<std::string> arguments;
    std::string error;
};

constexpr const char* size_range = "[Quelmark] ringbuf_size should be 4 and 1024 (Mb)\nNot a valid ring buffer size\n";
// Reached only by sizes that pass the range check: 12 lies between 4 and 1024 but is not a power
// of two.
constexpr const char* size_power = "[Quelmark] ringbuf_size should be power of 2\nNot a valid ring buffer size\n";

TEST(AgentOptions, RefusedValuesExitWith255AndTheirMessages)
{
    // Stderr is compared whole, so the last row also proves that a refused mask ends the run
    // before the size 3 can add its own message.
    const std::vector<refusal_case> cases = {
        {"below range", {"-s", "3"}, size_range},
        {"above range", {"-s", "2048"}, size_range},
        {"unconvertible counts as 0", {"-s", "many"}, size_range},
        {"not a power of two", {"-s", "12"}, size_power},
        {"zero topic mask", {"-t", "0"}, "not a valid topic_mask\n"},
        {"topic mask judged before the size", {"-t", "0", "-s", "3"}, "not a valid topic_mask\n"},
    };
    agent_root root;
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        agent_process agent(root, c.arguments);
        EXPECT_EQ(agent.wait_exit(), 255);
        EXPECT_EQ(agent.err(), c.error);
        EXPECT_EQ(agent.out(), "");
    }
}

std::string device_missing(const agent_root& root)
{
    return (root.path() / "dev/Vardex").string() + " open failed, errno:2\n";
}

struct accepted_case {
    const char* name;
    std::vector<std::string> arguments;
    std::string size_line;
};

TEST(AgentOptions, AcceptedValuesReachTheDeviceAndMissingDeviceExitsWith1)
{
    // The prefix picks the base of a size: 0x10 is 16 and 040 is 4 * 8 = 32, both valid powers of
    // two.
    const std::vector<accepted_case> cases = {
        {"defaults", {}, "ringbuf size is set to 4Mb\n"},
        {"-d alone", {"-d"}, "ringbuf size is set to 4Mb\n"},
        {"smallest", {"-s", "4"}, "ringbuf size is set to 4Mb\n"},
        {"largest", {"-s", "1024"}, "ringbuf size is set to 1024Mb\n"},
        {"hexadecimal", {"-s", "0x10"}, "ringbuf size is set to 16Mb\n"},
        {"octal", {"-s", "040"}, "ringbuf size is set to 32Mb\n"},
        {"topic mask 1", {"-t", "1"}, "ringbuf size is set to 4Mb\n"},
        {"non-option words ignored", {"extra", "-s", "8"}, "ringbuf size is set to 8Mb\n"},
    };
    agent_root root;
    for (const accepted_case& c : cases) {
        SCOPED_TRACE(c.name);
        agent_process agent(root, c.arguments);
        EXPECT_EQ(agent.wait_exit(), 1);
        // Exact equality fixes the order too: the size line comes first, then the failed open,
        // with nothing between or after them.
        EXPECT_EQ(agent.out(), c.size_line + device_missing(root));
        EXPECT_NE(agent.err().find("cannot attach to ringbuffer, r:-1\n"), std::string::npos) << agent.err();
        EXPECT_FALSE(std::filesystem::exists(root.socket())) << "no server before the device is attached";
    }
}

TEST(AgentOptions, UnknownLetterDrawsADiagnosticAndIsIgnored)
{
    agent_root root;
    agent_process agent(root, {"-x", "-s", "8"});
    EXPECT_EQ(agent.wait_exit(), 1);
    // Searched for rather than compared whole, since getopt puts the program name before its
    // diagnostic and the device failure adds to stderr as well.
    EXPECT_NE(agent.err().find("invalid option -- 'x'"), std::string::npos) << agent.err();
    EXPECT_EQ(agent.out(), "ringbuf size is set to 8Mb\n" + device_missing(root));
}

TEST(AgentOptions, HelpAndVersionPrintAndExitBeforeAnythingStarts)
{
    // VARDEX_VERSION has to be a string literal, because the version row joins it to its
    // neighbours by literal concatenation.
    const std::string usage_line = "Usage: vardex-ebpf [-d] [-s MIB] [-t MASK] [--metrics ADDR:PORT]\n";
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string first_line;
    } cases[] = {
        {"help", {"--help"}, usage_line},
        {"help wins over a refused mask", {"-t", "0", "--help"}, usage_line},
        {"version", {"--version"}, "vardex-ebpf " VARDEX_VERSION "\n"},
    };
    agent_root root;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        agent_process agent(root, c.arguments);
        EXPECT_EQ(agent.wait_exit(), 0);
        EXPECT_TRUE(agent.out().starts_with(c.first_line)) << agent.out();
        EXPECT_EQ(agent.err(), "");
        EXPECT_FALSE(std::filesystem::exists(root.socket()));
    }
    agent_process help(root, {"--help"});
    ASSERT_EQ(help.wait_exit(), 0);
    // The space in "-d " matters: the usage line has "[-d]", which does not match, so the option
    // needs a description of its own.
    for (const char* option : {"-s MIB", "-t MASK    only checked: 0 is refused", "-d ", "--version", "--metrics ADDR:PORT"})
        EXPECT_NE(help.out().find(option), std::string::npos) << option;
}

TEST(AgentOptions, MetricsAddressThatCannotBeListenedOnEndsTheAgentBeforeTheDevice)
{
    // On no interface of this host: the probe tests alias 192.0.2.1 onto loopback while they run.
    const char* const unassigned_address = "198.51.100.1:9464";
    agent_root root;
    // The first address fails on its port, which is not a number; the second is well formed but
    // cannot be bound.
    for (const char* address : {"127.0.0.1:notaport", unassigned_address}) {
        SCOPED_TRACE(address);
        agent_process agent(root, {"--metrics", address});
        EXPECT_EQ(agent.wait_exit(), 1);
        EXPECT_TRUE(agent.err().starts_with(std::string("cannot serve metrics on ") + address + ": ")) << agent.err();
        // Status 1 is also what a missing device gives; the empty stdout, without even a size
        // line, shows that the run ended earlier.
        EXPECT_EQ(agent.out(), "");
    }
}

} // namespace
} // namespace vardex::agent::test
