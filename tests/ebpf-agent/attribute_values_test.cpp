/*
 * Checks how attribute values and getfacl listings get from a file on disk into the rendered
 * attribute lines. The fixture makes one file per test; the tests call the readers directly or
 * pass records to render_attr_change. For a set, order matters: render_exec on the command line
 * first leaves the target's path in the shared pending_path, and the record that follows takes its
 * value from that path. A removal record uses its own file name instead.
 */
#include "ebpf-agent/exec_line.hpp"
#include "ebpf-agent/file_lines.hpp"
#include "ebpf-agent/getfacl_text.hpp"
#include "ebpf-agent/render_state.hpp"
#include "ebpf-agent/xattr_text.hpp"

#include "child_process.hpp"
#include "event_builder.hpp"
#include "render_fixture.hpp"

#include <fstream>
#include <pwd.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace vardex::agent::test {
namespace {

class attribute_values_test : public render_fixture {
protected:
    void SetUp() override
    {
        render_fixture::SetUp();
        file_ = work_ / "f.txt";
        std::ofstream(file_) << "data";
        ::chmod(file_.c_str(), 0640);
        // Setting user.probe tests for support and also leaves the value "x" that the removal test
        // reads back. A skip raised in SetUp keeps the test body from running.
        if (::setxattr(file_.c_str(), "user.probe", "x", 1, 0) != 0)
            GTEST_SKIP() << "no user extended attributes on " << work_;
    }

    void set_xattr(const char* name, std::string_view value)
    {
        // The size is passed explicitly, so a value may hold NUL bytes.
        ASSERT_EQ(::setxattr(file_.c_str(), name, value.data(), value.size(), 0), 0) << name;
    }

    std::filesystem::path file_;
};

TEST_F(attribute_values_test, xattr_text_reads_up_to_256_bytes_and_stops_at_nul)
{
    set_xattr("user.plain", "hello");
    // The length 5 keeps the bytes after the NUL in the stored value; built from the bare literal,
    // the view would end after "ab" and the test would prove nothing.
    set_xattr("user.nul", std::string_view("ab\0cd", 5));
    set_xattr("user.full", std::string(256, 'v'));
    set_xattr("user.long", std::string(257, 'v'));
    // A value of exactly 256 bytes comes back whole, while 257 bytes give an empty string, not a
    // cut one. A missing attribute and a missing file give the same empty result.
    const struct {
        std::string path;
        const char* name;
        std::string value;
    } rows[] = {
        {file_.string(), "user.plain", "hello"},
        {file_.string(), "user.nul", "ab"},
        {file_.string(), "user.full", std::string(256, 'v')},
        {file_.string(), "user.long", ""},
        {file_.string(), "user.missing", ""},
        {(work_ / "missing").string(), "user.plain", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(read_xattr_text(row.path, row.name), row.value) << row.name;
}

TEST_F(attribute_values_test, xattr_end_record_reads_the_value_from_the_commands_target)
{
    set_xattr("user.tag", "secret-level-2");
    // The command names f.txt relative to PWD, so pending_path has to become the two joined.
    render_exec(event_builder(EXECCMD, "execve_cmd")
                    .command("setfattr -n user.tag -v secret-level-2 f.txt", "PWD=" + work_.string())
                    .event());
    ASSERT_EQ(shared_render_state().pending_path, file_.string());

    const std::uint32_t pid = absent_pid();
    event_builder end(SETFILEATTR, "setfileattr_end");
    // The record holds only the relative name and no value; the line shows that name, but the
    // value is read through pending_path.
    end.pid(pid).attr("user.tag").file("f.txt");
    EXPECT_EQ(render_attr_change(end.event()),
              head("succeed", "setfileattr", pid) + " filename:f.txt name:user.tag new_value:secret-level-2");

    // An attribute the file does not have drops the new_value field altogether.
    end.attr("user.gone");
    EXPECT_EQ(render_attr_change(end.event()), head("succeed", "setfileattr", pid) + " filename:f.txt name:user.gone");
}

TEST_F(attribute_values_test, xattr_removal_reads_the_records_own_file)
{
    // A leftover path from an earlier command must not be used: the removal record replaces it
    // with its own. Nothing really removes user.probe here, so "x" is still readable.
    shared_render_state().pending_path = "/elsewhere";
    const std::uint32_t pid = absent_pid();
    event_builder end(SETFILEATTR, "removexattr_end");
    end.pid(pid).attr("user.probe").file(file_.string());
    EXPECT_EQ(render_attr_change(end.event()),
              head("succeed", "removexattr", pid) + " filename:" + file_.string() + " name:user.probe new_value:x");
    EXPECT_EQ(shared_render_state().pending_path, file_.string());
}

// getfacl ends its listing with an empty line; only the last newline is removed.
std::string acl_listing(const std::filesystem::path& file)
{
    struct stat info {};
    ::stat(file.c_str(), &info);
    // getfacl prints the path without its leading slash, hence relative_path(). The entries follow
    // from mode 0640 plus the read entry for nobody.
    return "# file: " + file.relative_path().string() + "\n# owner: " + ::getpwuid(info.st_uid)->pw_name +
           "\n# group: " + ::getgrgid(info.st_gid)->gr_name +
           "\nuser::rw-\nuser:nobody:r--\ngroup::r--\nmask::r--\nother::---\n";
}

TEST_F(attribute_values_test, acl_record_carries_the_getfacl_listing_of_the_target)
{
    if (run_program("setfacl", {"-m", "u:nobody:r", file_.string()}) != 0)
        GTEST_SKIP() << "no ACL support on " << work_;
    EXPECT_EQ(getfacl_text(file_.string()), acl_listing(file_));

    render_exec(event_builder(EXECCMD, "execve_cmd")
                    .command("setfacl -m u:nobody:r " + file_.string(), "PWD=/")
                    .event());
    const std::uint32_t pid = absent_pid();
    event_builder acl(SETFILEATTR, "setfileattr_acl");
    acl.pid(pid).attr("system.posix_acl_access").file("f.txt");
    EXPECT_EQ(render_attr_change(acl.event()), head("succeed", "setfileattr", pid) +
                                                   " filename:f.txt name:system.posix_acl_access new_value:" +
                                                   acl_listing(file_));

    // With no pending path, the record's own f.txt is not tried as a substitute, and the line ends
    // without new_value.
    shared_render_state().pending_path.clear();
    EXPECT_EQ(render_attr_change(acl.event()),
              head("succeed", "setfileattr", pid) + " filename:f.txt name:system.posix_acl_access");
}

TEST_F(attribute_values_test, getfacl_takes_the_path_as_a_path_never_as_an_option)
{
    const auto cwd = std::filesystem::current_path();
    // From work_, "--help" and "-" are names of files that do not exist, so both must yield
    // nothing. Read as options they would print the help text or take file names from standard
    // input.
    std::filesystem::current_path(work_);
    const std::string help = getfacl_text("--help");
    const std::string stdin_list = getfacl_text("-");
    std::filesystem::current_path(cwd);
    EXPECT_EQ(help, "");
    EXPECT_EQ(stdin_list, "");
}

TEST_F(attribute_values_test, getfacl_that_cannot_start_reports_and_yields_nothing)
{
    // Copied into a string because the pointer from getenv may not survive the setenv below.
    const std::string path = getenv("PATH");
    // work_ holds no getfacl, so the lookup fails. PATH is restored before the checks, since later
    // tests need it.
    setenv("PATH", work_.c_str(), 1);
    testing::internal::CaptureStderr();
    const std::string text = getfacl_text(file_.string());
    const std::string errors = testing::internal::GetCapturedStderr();
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(text, "");
    EXPECT_EQ(errors, "Error: Failed to run getfacl command.\n");
}

} // namespace
} // namespace vardex::agent::test
