#include "desktop_fixture.hpp"

#include <algorithm>
#include <filesystem>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

const std::string alerts = "/var/log/vardex/logs/alerts";
const std::string bundle = "/tmp/vardex_alerts.log";

class log_bundle : public desktop_test {
protected:
    int generate() { return result_of(call("generateLogFile")); }

    void make_tree() const
    {
        write_file(alerts + "/alerts.log", "current alert\n");
        write_file(alerts + "/2026/Dec/ossec-alerts-14.log", "alert one\nalert two\n");
        write_file(alerts + "/2026/Dec/ossec-alerts-13.log", "alert three"); // no final line feed
        write_file(alerts + "/2026/Dec/ossec-alerts-12.log.gz", "compressed\n");
        write_file(alerts + "/2026/Dec/ossec-alerts-12.json", "{}\n");
    }

    unsigned mode_of(const std::string& relative) const
    {
        struct stat status {};
        EXPECT_EQ(lstat(path(relative).c_str(), &status), 0);
        return status.st_mode & 07777;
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
    EXPECT_EQ(mode_of(bundle), 0666u);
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
    EXPECT_EQ(mode_of(bundle), 0666u);
}

TEST_F(log_bundle, a_symbolic_link_at_the_bundle_path_is_refused_and_left_alone)
{
    make_tree();
    write_file("/etc/important", "keep me\n");
    fs::create_directories(path("/tmp"));
    fs::create_symlink(path("/etc/important"), path(bundle));
    ASSERT_EQ(chmod(path("/etc/important").c_str(), 0600), 0);
    EXPECT_EQ(generate(), -1);
    EXPECT_TRUE(fs::is_symlink(path(bundle)));
    EXPECT_EQ(fs::read_symlink(path(bundle)), path("/etc/important"));
    EXPECT_EQ(read_file("/etc/important"), "keep me\n");
    EXPECT_EQ(mode_of("/etc/important"), 0600u);
}

TEST_F(log_bundle, a_directory_at_the_bundle_path_is_refused)
{
    fs::create_directories(path(bundle));
    EXPECT_EQ(generate(), -1);
    EXPECT_TRUE(fs::is_directory(path(bundle)));
}

} // namespace
