/*
 * Checks how root_path joins VARDEX_ROOT to an absolute path, first inside the test process and
 * then across an exec. The table case sets the variable through root_env, which restores the
 * earlier state at the end of each row. Privileges from a set-user-id bit take effect only at
 * execve, so the other case copies a helper program, runs it as uid 65534 and compares the line it
 * prints. That case has to start as root, because it makes a root-owned copy and then gives up its
 * own identity.
 */
#include "libs/paths.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

using vardex::libs::root_path;

// Restores VARDEX_ROOT after each case.
class root_env {
public:
    explicit root_env(const char* value)
    {
        // The value is copied into a string because the setenv below may invalidate the pointer
        // from getenv.
        if (const char* old = std::getenv("VARDEX_ROOT"))
            saved_ = old;
        // A null value removes the variable, while "" leaves it set but empty; the first two rows
        // below need that difference.
        if (value)
            setenv("VARDEX_ROOT", value, 1);
        else
            unsetenv("VARDEX_ROOT");
    }
    ~root_env()
    {
        if (saved_)
            setenv("VARDEX_ROOT", saved_->c_str(), 1);
        else
            unsetenv("VARDEX_ROOT");
    }

private:
    // Empty when the variable was absent, so the destructor unsets it instead of leaving it as an
    // empty string.
    std::optional<std::string> saved_;
};

TEST(root_path, prefixes_only_when_set_and_non_empty)
{
    struct row {
        const char* root;
        const char* expected;
    };
    const row rows[] = {
        {nullptr, "/etc/vardex/intervention.conf"},
        {"", "/etc/vardex/intervention.conf"},
        {"/tmp/r", "/tmp/r/etc/vardex/intervention.conf"},
        {"/tmp/r/", "/tmp/r/etc/vardex/intervention.conf"},
        {"/", "/etc/vardex/intervention.conf"},
    };
    for (const row& r : rows) {
        root_env env(r.root);
        EXPECT_EQ(root_path("/etc/vardex/intervention.conf"), r.expected) << (r.root ? r.root : "(unset)");
    }
}

// What the helper program prints when `nobody` runs a root-owned copy of it
// with VARDEX_ROOT set, with or without the set-user-id bit.
std::string printed_by_nobody(mode_t mode)
{
    char pattern[] = "/tmp/vardex-setid-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return "mkdtemp failed";
    const std::string dir = pattern;
    const std::string program = dir + "/print_root_path";
    const std::string output = dir + "/output";
    std::filesystem::copy_file(VARDEX_PRINT_ROOT_PATH, program);
    // mkdtemp creates the directory with mode 0700; uid 65534 must be able to enter it and create
    // the output file there.
    chmod(dir.c_str(), 0777);
    chmod(program.c_str(), mode);

    const pid_t child = fork();
    if (child == 0) {
        // The group goes first, since setgid would fail once setuid has given up root. Output is
        // reopened last, so the file is created by the unprivileged user.
        if (setgid(65534) != 0 || setuid(65534) != 0 || !std::freopen(output.c_str(), "w", stdout))
            _exit(126);
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        char root[] = "VARDEX_ROOT=/tmp/elsewhere";
        char* const environment[] = {root, nullptr};
        execve(program.c_str(), argv, environment);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::string text;
    if (std::FILE* in = std::fopen(output.c_str(), "r")) {
        char line[256] = {};
        if (std::fgets(line, sizeof line, in))
            text = line;
        std::fclose(in);
    }
    std::filesystem::remove_all(dir);
    return text;
}

// A set-id program that links the helper must not let its caller move its files.
TEST(root_path, a_set_user_id_program_ignores_the_caller_s_root)
{
    ASSERT_EQ(geteuid(), 0u) << "needs root to hand the program to nobody";
    // With 0755 both the real and the effective uid are 65534 and the prefix applies. With 04755
    // the effective uid becomes 0 while the real one stays 65534, and the same variable has no
    // effect.
    EXPECT_EQ(printed_by_nobody(0755), "/tmp/elsewhere/etc/vardex\n");
    EXPECT_EQ(printed_by_nobody(04755), "/etc/vardex\n");
}

} // namespace
