#include "kmod_test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using kmod_test::run_standin;

struct standin_case {
    const char* name;
    std::vector<std::string> commands;
    int expected_status;
};

// Like the module, the stand-in never overwrites what the agent has not consumed
// and refuses what it cannot do, so a test cannot pass on a silently broken ring.
TEST(kmod_standin, refuses_what_the_module_would_not_do)
{
    const standin_case cases[] = {
        {"wrapping record before the agent consumed the filler", {"wrap", "append", "8", "wrapped"}, 1},
        {"commit without a busy record", {"append", "8", "done", "commit"}, 1},
        {"discard without a busy record", {"discard"}, 1},
        {"topic that is no number", {"append", "eight", "text"}, 2},
        {"command missing its text", {"append", "8"}, 2},
        {"unknown command", {"rewind"}, 2},
    };
    for (const standin_case& c : cases) {
        SCOPED_TRACE(c.name);
        kmod_test::temporary_root root;
        ASSERT_EQ(run_standin({"create"}), 0);
        EXPECT_EQ(run_standin(c.commands), c.expected_status);
    }
}

TEST(kmod_standin, needs_a_file_with_the_device_layout)
{
    kmod_test::temporary_root root;
    EXPECT_EQ(run_standin({"append", "8", "text"}), 1) << "no file";
    std::filesystem::create_directory(root.path() + "/dev");
    std::ofstream(root.device_path()) << "too short";
    EXPECT_EQ(run_standin({"append", "8", "text"}), 1) << "file of another size";
}

} // namespace
