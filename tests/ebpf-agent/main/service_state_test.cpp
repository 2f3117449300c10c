// is_service_active against a stand-in systemctl under a private root.

#include "agent_process.hpp"
#include "ebpf-agent/main/service_state.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace vardex::agent::test {
namespace {

// The variable is process-wide, so each test sets it to its own root and removes it afterwards;
// otherwise later code would look under a root that is gone.
class ServiceState : public ::testing::Test {
protected:
    void SetUp() override { setenv("VARDEX_ROOT", root.path().c_str(), 1); }
    void TearDown() override { unsetenv("VARDEX_ROOT"); }
    agent_root root;
};

TEST_F(ServiceState, ReadsTheOutputLineByLine)
{
    struct state_case {
        const char* output;
        int expected;
    };
    // A line must equal "active" in full: a later line may match, as after "activating", but
    // "active-ish" does not.
    const state_case cases[] = {
        {"active", 1},
        {"inactive", 0},
        {"activating\nactive", 1},
        {"active-ish", 0},
        {"", 0},
    };
    for (const state_case& c : cases) {
        SCOPED_TRACE(c.output);
        root.set_service_state(c.output);
        EXPECT_EQ(is_service_active("vardex-research"), c.expected);
    }
    // Five calls ran, yet one line is expected: the record read back covers the latest call.
    EXPECT_EQ(root.systemctl_arguments(), "is-active vardex-research\n");
}

TEST_F(ServiceState, UnitNameIsOneArgumentNeverAShellCommand)
{
    root.set_service_state("inactive");
    const std::filesystem::path marker = root.path() / "touched";
    // A shell would split this at the semicolon and create the marker file.
    EXPECT_EQ(is_service_active("x; touch " + marker.string()), 0);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(root.systemctl_arguments(), "is-active x; touch " + marker.string() + "\n");
}

TEST_F(ServiceState, LongUnitNameIsCutToTheCommandLimit)
{
    root.set_service_state("inactive");
    // The fixed part takes 20 characters, so 99 - 20 = 79 of these 200 remain.
    is_service_active(std::string(200, 'u'));
    // "systemctl is-active " plus the name stays within 99 characters.
    EXPECT_EQ(root.systemctl_arguments(), "is-active " + std::string(79, 'u') + "\n");
}

TEST_F(ServiceState, MissingSystemctlCountsAsNotActive)
{
    std::filesystem::remove(root.path() / "usr/bin/systemctl");
    EXPECT_EQ(is_service_active("vardex-research"), 0);
}

} // namespace
} // namespace vardex::agent::test
