/*
 * Feeds small configuration texts to read_intervention_config and compares the parsed result, or
 * the message of the exception it throws. The read() helper writes the text to a file named after
 * the process, and TearDown deletes it after each test. Expected messages are literal text with
 * positions, so a reworded message or a shifted position in the reader has to be matched here. The
 * defaults test changes VARDEX_ROOT for the whole process and therefore unsets it again.
 */
#include "intervention/config_reader.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace vardex::intervention {
namespace {

class config_reader_test : public ::testing::Test {
protected:
    intervention_config read(const std::string& text)
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the reader opens it. It also truncates, so a second call in one test
        // replaces the first text.
        std::ofstream(path_) << text;
        return read_intervention_config(path_);
    }

    void TearDown() override { std::remove(path_.c_str()); }

    // The process id keeps test processes that run at the same time from overwriting each other's
    // file.
    std::string path_ = "/tmp/vardex_config_reader_" + std::to_string(getpid()) + ".conf";
};

TEST_F(config_reader_test, reads_actions_in_file_order_with_their_fields)
{
    // Groups and options beside the intervention group, and a group nested in an action, are
    // skipped without an error. Action names may be quoted or bare. The three actions cover a
    // timeout with a unit, an explicit zero and no timeout.
    const intervention_config config = read("top = 1\n"
                                            "other { x = 1 }\n"
                                            "intervention \"main\" {\n"
                                            "  log_path = \"/l.log\"\n"
                                            "  input_path = \"/s.sock\"\n"
                                            "  action \"block ip\" {\n"
                                            "    command = \"/bin/block\"\n"
                                            "    user = nobody\n"
                                            "    group = nogroup\n"
                                            "    regex = \"[0-9.]+\"\n"
                                            "    whitelist = \"127.0.0.1\" \"10.0.0.1\"\n"
                                            "    command_timeout = 2 m\n"
                                            "    nested { ignored = 1 }\n"
                                            "  }\n"
                                            "  action second { command = \"/bin/x\"\n command_timeout = 0 }\n"
                                            "  action third { command = \"/bin/y\" }\n"
                                            "}\n");
    EXPECT_EQ(config.log_path, "/l.log");
    EXPECT_EQ(config.input_path, "/s.sock");
    // Stops the test on a wrong count, because the indexing below would run past the end of the
    // vector.
    ASSERT_EQ(config.actions.size(), 3u);
    const intervention_action& block = config.actions[0];
    EXPECT_EQ(block.name, "block ip");
    EXPECT_EQ(block.command, "/bin/block");
    EXPECT_EQ(block.user, "nobody");
    EXPECT_EQ(block.group, "nogroup");
    EXPECT_EQ(block.regex, "[0-9.]+");
    EXPECT_EQ(block.whitelist, (std::vector<std::string>{"127.0.0.1", "10.0.0.1"}));
    // The unit m multiplies by 60, so 2 m becomes 120. The explicit 0 further down stays 0, while
    // a missing option gives 30.
    EXPECT_EQ(block.command_timeout, 120u);
    EXPECT_EQ(config.actions[1].name, "second");
    EXPECT_EQ(config.actions[1].command_timeout, 0u);
    EXPECT_EQ(config.actions[2].command_timeout, 30u);
    EXPECT_EQ(config.actions[2].regex, "");
    EXPECT_TRUE(config.actions[2].whitelist.empty());
}

TEST_F(config_reader_test, defaults_follow_the_root_prefix)
{
    // A value inherited from the environment would be put before the default paths.
    unsetenv("VARDEX_ROOT");
    intervention_config config = read("intervention { }\n");
    EXPECT_EQ(config.log_path, "/var/log/vardex/intervention.log");
    EXPECT_EQ(config.input_path, "/run/vardex_intervention.sock");
    EXPECT_TRUE(config.actions.empty());

    setenv("VARDEX_ROOT", "/tmp/r", 1);
    // The prefix is looked up on each call, so the same text now gives other paths.
    config = read("intervention { }\n");
    unsetenv("VARDEX_ROOT");
    EXPECT_EQ(config.log_path, "/tmp/r/var/log/vardex/intervention.log");
    EXPECT_EQ(config.input_path, "/tmp/r/run/vardex_intervention.sock");
}

TEST_F(config_reader_test, faulty_files_are_refused_with_the_reason)
{
    // Positions are line:column, both counted from 1. In the last case the first action starts at
    // column 16, and 1:53 is the opening brace of the second one. The timeout 10s is one quoted
    // word of which 2 of 3 characters parse as a number, whereas 2 d is a number followed by an
    // unknown unit.
    const struct {
        const char* text;
        std::string message; // whole text, or its start when it ends in "..."
    } cases[] = {
        {"", "No toplevel intervention configuration group found"},
        {"intervention { }\nintervention { }\n", "Duplicate top level configgroup research found at 2:1"},
        {"intervention {\n  bogus = 1\n}\n", "Invalid configuration option 'bogus' in group research at 2:3"},
        {"intervention { log_path = \"/a\" \"/b\" }", "Invalid number of arguments for configuration log_path given: 2"},
        {"intervention { worker x { } }", "Invalid configuration group 'worker' at 1:16"},
        {"intervention {\n action { command = \"/x\" } }", "Empty key for configuration group 'action' at 2:2"},
        {"intervention { action a { user = x } }", "No command given for action 'a'"},
        {"intervention { action a }", "No command given for action 'a'"},
        {"intervention { action a { command = \"/x\" \"/y\" } }",
         "Invalid number of arguments for configuration command given: 2"},
        {"intervention { action a { command = \"/x\"\n command_timeout = 2 d } }",
         "Invalid argument '2' for configuration command_timeout given: unknown timeunit 'd'"},
        {"intervention { action a { command = \"/x\"\n command_timeout = \"10s\" } }",
         "Invalid argument '10s' for configuration command_timeout given: incomplete parse (2/3)"},
        {"intervention { action a { command = \"/x\"\n regex = \"([0-9]\" } }", "Invalid regex '([0-9]'given: ..."},
        {"intervention { action a { command = \"/x\"\n color = red } }",
         "Invalid configuration option 'color' in group action at 2:2"},
        {"intervention { action a { command = \"/x\" } action a { command = \"/y\" } }", "1:53: subgroup a already defined at 1:16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            read(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            const std::string text = e.what();
            // Cuts off the three dots and compares only the start, for the regex case whose tail
            // is left open.
            if (c.message.ends_with("..."))
                EXPECT_TRUE(text.starts_with(c.message.substr(0, c.message.size() - 3))) << text;
            else
                EXPECT_EQ(text, c.message);
        }
    }
}

TEST_F(config_reader_test, unreadable_file_reports_the_system_error)
{
    try {
        // Calls the reader directly, since read() would write its own file first and read that.
        // The expected text ends in the system's message for ENOENT.
        read_intervention_config("/nonexistent/intervention.conf");
        ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Can not open config file: No such file or directory");
    }
}

} // namespace
} // namespace vardex::intervention
