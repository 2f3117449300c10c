/*
 * Gives a temporary file different modes, owners and groups and compares the text with which
 * check_config_file refuses it. The fixture makes a new directory and file for each test and
 * removes them afterwards; verdict applies the attributes and turns the outcome into a string that
 * the tables can hold.
 */
#include "libs/config/file_check.hpp"
#include "libs/exceptions.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

using namespace vardex::libs;
using namespace vardex::libs::config;

class config_file_check : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/vardex-check-XXXXXX";
        dir_ = mkdtemp(pattern);
        path_ = dir_ + "/intervention.conf";
        close(open(path_.c_str(), O_CREAT | O_WRONLY, 0600));
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Empty when accepted, else the refusal text.
    std::string verdict(mode_t mode, uid_t owner, gid_t group)
    {
        // Owner first, mode second: chown can clear the set-user-ID bit, which would undo the row
        // that sets it. chmod also ignores the umask, so the file gets exactly the mode asked for.
        if (chown(path_.c_str(), owner, group) != 0 || chmod(path_.c_str(), mode) != 0)
            return "set-up failed";
        try {
            check_config_file(path_);
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    std::string dir_;
    std::string path_;
};

TEST_F(config_file_check, mode_rules_for_our_own_file)
{
    const uid_t me = geteuid();
    const gid_t my_group = getegid();
    // Rows with several faults fix the order of the checks: 0666 reports group write before other
    // write, and 0606 reports other write before other read. Group read and execute, and
    // set-user-ID, are accepted.
    const std::pair<mode_t, const char*> rows[] = {
        {0600, ""},
        {0640, ""},
        {0750, ""},
        {0700 | S_ISUID, ""},
        {0660, "Is group writeable"},
        {0602, "Is other writeable"},
        {0644, "Is other readable"},
        {0666, "Is group writeable"},
        {0606, "Is other writeable"},
    };
    for (auto [mode, expected] : rows)
        EXPECT_EQ(verdict(mode, me, my_group), expected) << std::oct << mode;
}

TEST_F(config_file_check, owner_and_group_rules)
{
    // Without root the chown calls in verdict would fail and each row would give "set-up failed".
    if (geteuid() != 0)
        GTEST_SKIP() << "changing a file's owner needs root";
    // The suite's administration group; installation creates it the same way.
    if (!find_group_id("vardex")) {
        ASSERT_EQ(std::system("groupadd --system vardex"), 0);
    }
    const gid_t admin = *find_group_id("vardex");
    const gid_t nogroup = *find_group_id("nogroup");
    const uid_t nobody = 65534;

    EXPECT_EQ(verdict(0640, 0, admin), "");
    EXPECT_EQ(verdict(0644, 0, admin), "Is other readable");
    EXPECT_EQ(verdict(0660, 0, admin), "Is group writeable");
    EXPECT_EQ(verdict(0600, nobody, 0), "Insecure owner: 65534");
    EXPECT_EQ(verdict(0600, 0, nogroup), "Insecure group: " + std::to_string(nogroup));
    // Owner, group and mode are all wrong here, yet only the owner is reported.
    EXPECT_EQ(verdict(0666, nobody, nogroup), "Insecure owner: 65534") << "owner is checked first";
}

TEST_F(config_file_check, missing_file_reports_stat_failure)
{
    try {
        check_config_file(dir_ + "/absent.conf");
        FAIL() << "accepted a missing file";
    } catch (const errno_exception& e) {
        // The second half of the text is the system's description of ENOENT, taken from errno when
        // stat fails.
        EXPECT_STREQ(e.what(), "Can not stat: No such file or directory");
    }
}

TEST(find_group_id, known_and_unknown_groups)
{
    // Group 0 is a valid answer, which is why the result is an optional: 0 can't be mistaken for
    // "not found".
    EXPECT_EQ(find_group_id("root"), std::optional<gid_t>(0));
    EXPECT_EQ(find_group_id("no-such-group-vardex-test"), std::nullopt);
}

} // namespace
