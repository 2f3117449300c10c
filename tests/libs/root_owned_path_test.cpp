/*
 * Runs find_untrusted_step over a real directory tree and compares its answer with the expected
 * refusal. The fixture makes a fresh root-owned directory for the test and removes it afterwards;
 * its helpers create files, directories and links with a chosen owner and, except for links, a
 * chosen mode. One table then holds accepted and refused paths, and a single loop checks them all.
 * Giving entries to another uid needs root, so the test has to run as root.
 */
#include "libs/root_owned_path.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using vardex::libs::find_untrusted_step;
using vardex::libs::last_link;

// The number also appears literally in the refusal text expected for the file this user owns.
const uid_t other_user = 65534;

// A tree below /tmp that root owns, each case laid out inside it.
class root_owned_path : public ::testing::Test {
protected:
    // The mode is set to 0755 because mkdtemp gives 0700. Others may then look inside, yet only
    // root can change entries, so the base directory itself gives no ground for a refusal.
    void SetUp() override
    {
        char pattern[] = "/tmp/vardex-owned-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string file(const std::string& name, mode_t mode, uid_t owner = 0) const
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n";
        EXPECT_EQ(chown(path.c_str(), owner, 0), 0);
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }
    std::string directory(const std::string& name, mode_t mode, uid_t owner = 0) const
    {
        const std::string path = dir_ + "/" + name;
        EXPECT_EQ(mkdir(path.c_str(), mode), 0);
        EXPECT_EQ(chown(path.c_str(), owner, 0), 0);
        // mkdir applies the umask to its mode, so a typical 022 would turn 0775 into 0755. The
        // explicit chmod sets the exact bits the case depends on.
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }
    std::string link(const std::string& name, const std::string& target, uid_t owner = 0) const
    {
        const std::string path = dir_ + "/" + name;
        EXPECT_EQ(symlink(target.c_str(), path.c_str()), 0);
        // lchown changes the owner of the link itself; chown would follow it and give away the
        // target, and would fail on the link that points to itself.
        EXPECT_EQ(lchown(path.c_str(), owner, 0), 0);
        return path;
    }

    std::string dir_;
};

TEST_F(root_owned_path, only_root_s_own_unchangeable_files_pass)
{
    // This file and the directories must exist before the table is built, because the rows create
    // further files and links inside them or pointing to them.
    const std::string good = file("good", 0755);
    directory("user-dir", 0755, other_user);
    directory("group-writable-dir", 0775);
    // Anyone may add a name to a sticky directory, but an entry can be replaced only by its owner,
    // the directory's owner or root. So root's file in it is accepted, while a file or link of
    // another user is refused.
    directory("sticky", 01777);
    directory("root-dir", 0755);

    struct row {
        const char* what;
        std::string path;
        last_link link;
        // A non-empty value is only a part of the expected message, so rows can leave out the
        // random directory name.
        std::string refusal; // empty: trusted
    };
    // Building a row also creates its file or link. In the row through another's directory, both
    // the link and the file belong to root, and the refusal comes from the directory passed on the
    // way to the target. Modes 0775 and 0757 differ in which write bit is set, 020 for the group
    // and 002 for others, and each alone is enough for a refusal.
    const row rows[] = {
        {"root's file", good, last_link::refuse, ""},
        {"a system program behind the /bin link", "/bin/sh", last_link::follow, ""},
        {"dot and dot-dot parts", dir_ + "/root-dir/../././good", last_link::refuse, ""},
        {"owned by another user", file("users", 0755, other_user), last_link::refuse,
         "is owned by uid 65534, not by root"},
        {"group-writable", file("group-writable", 0775), last_link::refuse, "is writable by group or others"},
        {"writable by others", file("other-writable", 0757), last_link::refuse, "is writable by group or others"},
        {"in a directory another user owns", file("user-dir/cmd", 0755), last_link::follow,
         "directory '" + dir_ + "/user-dir' lets others than root replace 'cmd'"},
        {"in a group-writable directory", file("group-writable-dir/cmd", 0755), last_link::follow,
         "lets others than root replace 'cmd'"},
        {"root's file in a sticky directory", file("sticky/root-cmd", 0755), last_link::follow, ""},
        {"another's file in a sticky directory", file("sticky/user-cmd", 0755, other_user), last_link::follow,
         "lets others than root replace 'user-cmd'"},
        {"root's link to root's file", link("root-link", good), last_link::follow, ""},
        {"a link where links are refused", link("refused-link", good), last_link::refuse, "is a symbolic link"},
        {"another's link in a sticky directory", link("sticky/user-link", good, other_user), last_link::follow,
         "lets others than root replace 'user-link'"},
        {"a link through another's directory", link("via-user", dir_ + "/user-dir/cmd"), last_link::follow,
         "lets others than root replace 'cmd'"},
        {"a relative path", "bin/sh", last_link::follow, "is not an absolute path"},
        {"a directory", dir_ + "/root-dir", last_link::follow, "is not a regular file"},
        {"a trailing slash", good + "/", last_link::follow, "names a directory"},
        {"a file as a directory", good + "/x", last_link::follow, "is not a directory"},
        {"nothing there", dir_ + "/absent", last_link::follow, "No such file or directory"},
        {"a loop of links", link("loop", dir_ + "/loop"), last_link::follow, "too many symbolic links"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const auto step = find_untrusted_step(r.path, r.link);
        if (r.refusal.empty()) {
            EXPECT_FALSE(step) << *step;
        } else {
            // An assertion that ends the test is needed here, because the next line dereferences
            // the optional.
            ASSERT_TRUE(step);
            EXPECT_NE(step->find(r.refusal), std::string::npos) << *step;
        }
    }
}

} // namespace
