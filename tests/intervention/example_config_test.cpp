/*
 * Loads the configuration file named by VARDEX_EXAMPLE_CONFIG and asks find_runnable_action which
 * arguments its block_ip action accepts; a null result means refusal.
 */
#include "intervention/argument_check.hpp"
#include "intervention/config_reader.hpp"

#include <gtest/gtest.h>

namespace vardex::intervention {
namespace {

TEST(example_config, block_ip_acts_only_on_plain_ipv4_addresses_outside_the_whitelist)
{
    const intervention_config config = read_intervention_config(VARDEX_EXAMPLE_CONFIG);
    // Stops the test here if the count is wrong, because the next line indexes the first action.
    ASSERT_EQ(config.actions.size(), 1u);
    EXPECT_EQ(config.actions[0].name, "block_ip");

    const struct {
        const char* argument;
        bool runs;
    } cases[] = {
        {"192.168.1.10", true},   {"10.0.0.255", true},      {"127.0.0.1", false}, {"256.1.1.1", false},
        {"1.2.3", false},         {"1.2.3.4 ; id", false},   {"1.2.3.4\n", false}, {"", false},
        {"::1", false},           {"01.2.3.4", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_runnable_action(config, {"block_ip", c.argument}) != nullptr, c.runs) << c.argument;
}

} // namespace
} // namespace vardex::intervention
