#include "desktop_fixture.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string alerts = "/var/log/vardex/logs/alerts";
const std::string bundle = "/tmp/vardex_alerts.log";

class log_bundle : public desktop_test {
protected:
    void SetUp() override
    {
        // The service looks the group up when it makes the bundle.
        vardex_group_id();
        desktop_test::SetUp();
    }

    int generate() { return result_of(call("generateLogFile")); }

    void make_tree() const
    {
        write_file(alerts + "/alerts.log", "current alert\n");
        write_file(alerts + "/2026/Dec/ossec-alerts-14.log", "alert one\nalert two\n");
        write_file(alerts + "/2026/Dec/ossec-alerts-13.log", "alert three"); // no final line feed
        write_file(alerts + "/2026/Dec/ossec-alerts-12.log.gz", "compressed\n");
        write_file(alerts + "/2026/Dec/ossec-alerts-12.json", "{}\n");
    }

    struct stat status_of(const std::string& relative) const
    {
        struct stat status {};
        EXPECT_EQ(lstat(path(relative).c_str(), &status), 0);
        return status;
    }
    unsigned mode_of(const std::string& relative) const { return status_of(relative).st_mode & 07777; }

    // A new regular file of root and the group vardex that only they may read.
    void expect_private_bundle() const
    {
        const struct stat status = status_of(bundle);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_nlink, 1u);
        EXPECT_EQ(status.st_uid, 0u);
        EXPECT_EQ(status.st_gid, vardex_group_id());
        EXPECT_EQ(status.st_mode & 07777, 0640u);
    }

    // Whether the user (nobody, with the given supplementary groups) can read the bundle.
    bool readable_by_nobody(const std::vector<gid_t>& groups) const
    {
        return run_as(65534, 65534, groups, "cat", {QString::fromStdString(path(bundle))}, daemon_environment())
                   .exit_code == 0;
    }
};

// The bundle's lines, sorted: the walk's order is not fixed.
std::vector<std::string> sorted_lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t begin = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', begin)) {
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    EXPECT_EQ(begin, text.size()) << "the bundle ends with a line feed";
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(log_bundle, only_log_files_other_than_alerts_log_are_bundled)
{
    make_tree();
    ASSERT_EQ(generate(), 0);
    const std::vector<std::string> expected{"alert one", "alert three", "alert two"};
    EXPECT_EQ(sorted_lines(read_file(bundle)), expected);
    expect_private_bundle();
    EXPECT_FALSE(readable_by_nobody({}));
    EXPECT_TRUE(readable_by_nobody({vardex_group_id()}));
}

TEST_F(log_bundle, a_second_run_gives_the_same_bundle)
{
    make_tree();
    ASSERT_EQ(generate(), 0);
    const std::string first = read_file(bundle);
    ASSERT_EQ(generate(), 0);
    EXPECT_EQ(read_file(bundle), first);
}

TEST_F(log_bundle, without_alerts_directory_the_bundle_is_empty)
{
    write_file(bundle, "old contents\n");
    ASSERT_EQ(chmod(path(bundle).c_str(), 0600), 0);
    EXPECT_EQ(generate(), 0);
    EXPECT_EQ(read_file(bundle), "");
    expect_private_bundle();
}

// Whatever someone left at the bundle's path is removed, never written
// through: the bundle is always a new file.
TEST_F(log_bundle, what_stands_at_the_bundle_path_is_replaced_by_a_new_file)
{
    make_tree();
    write_file("/etc/important", "keep me\n");
    ASSERT_EQ(chmod(path("/etc/important").c_str(), 0600), 0);
    struct row {
        const char* what;
        std::function<void()> plant;
    };
    const row rows[] = {
        {"a symbolic link to a root file", [&] { fs::create_symlink(path("/etc/important"), path(bundle)); }},
        {"a hard link to a root file", [&] { fs::create_hard_link(path("/etc/important"), path(bundle)); }},
        {"a dangling symbolic link", [&] { fs::create_symlink(path("/etc/no-such-file"), path(bundle)); }},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(path(bundle).c_str(), 0666), 0); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove(path(bundle));
        r.plant();
        ASSERT_EQ(generate(), 0);
        expect_private_bundle();
        EXPECT_EQ(sorted_lines(read_file(bundle)).size(), 3u);
        EXPECT_EQ(read_file("/etc/important"), "keep me\n");
        EXPECT_EQ(mode_of("/etc/important"), 0600u);
        EXPECT_FALSE(fs::exists(path("/etc/no-such-file")));
    }
}

// A user who made the file first keeps neither the file nor a way into it:
// what it holds open is the old file, which gets none of the alerts.
TEST_F(log_bundle, a_file_made_by_another_user_is_never_reused)
{
    make_tree();
    write_file(bundle, "");
    ASSERT_EQ(chown(path(bundle).c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(path(bundle).c_str(), 0666), 0);
    const int held = open(path(bundle).c_str(), O_RDONLY);
    ASSERT_GE(held, 0);

    ASSERT_EQ(generate(), 0);
    expect_private_bundle();
    EXPECT_FALSE(readable_by_nobody({}));
    char byte = 0;
    EXPECT_EQ(read(held, &byte, 1), 0);
    close(held);
}

// Links inside the alerts tree are not followed: neither a linked file nor a
// linked directory brings its contents into the bundle.
TEST_F(log_bundle, links_in_the_alerts_tree_are_not_followed)
{
    make_tree();
    write_file("/etc/secret", "secret line\n");
    write_file("/etc/secrets/inner.log", "secret line from a directory\n");
    fs::create_symlink(path("/etc/secret"), path(alerts + "/2026/Dec/leak.log"));
    fs::create_directory_symlink(path("/etc/secrets"), path(alerts + "/2026/linked"));
    ASSERT_EQ(generate(), 0);
    const std::vector<std::string> expected{"alert one", "alert three", "alert two"};
    EXPECT_EQ(sorted_lines(read_file(bundle)), expected);
}

TEST_F(log_bundle, a_directory_at_the_bundle_path_is_refused)
{
    fs::create_directories(path(bundle));
    EXPECT_EQ(generate(), -1);
    EXPECT_TRUE(fs::is_directory(path(bundle)));
}

} // namespace
