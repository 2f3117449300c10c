/*
 * Checks which attribute values and ACL texts end up in rendered attribute lines, using real files
 * with real extended attributes. A test first feeds an attribute tool's command record through
 * render_attr_change, which remembers the path that process named, and then renders the change
 * record and compares the line. The value should appear just when the same process named the file
 * shortly before, the change succeeded and the process's own rights allow the read. Removal
 * records are the exception and use the path in the record itself. The two text readers are also
 * tested directly, the ACL one against the output of getfacl. The remembered commands live in
 * shared state, so the order of the records matters.
 */
#include "ebpf-agent/render/file_lines.hpp"
#include "ebpf-agent/enrich/getfacl_text.hpp"
#include "ebpf-agent/render/correlation/render_state.hpp"
#include "ebpf-agent/enrich/xattr_text.hpp"
#include "libs/control_escape.hpp"

#include "event_builder.hpp"
#include "render_fixture.hpp"
#include "support/child_process.hpp"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace vardex::agent::test {

using enrich::getfacl_text;
using enrich::read_xattr_text;
using render::attribute_commands;
using render::render_attr_change;
using render::shared_render_state;
using vardex::test::child_process;
using vardex::test::run_program;

namespace {

// The records are made by uid 1000 (event_builder's default): f.txt is readable by it, the
// directory "secret" (0700, root's) is not.
class attribute_values_test : public render_fixture {
protected:
    void SetUp() override
    {
        // The base class goes first, since root_ and work_ are used right after it.
        render_fixture::SetUp();
        ::chmod(root_.c_str(), 0755);
        ::chmod(work_.c_str(), 0755);
        file_ = work_ / "f.txt";
        std::ofstream(file_) << "data";
        ::chmod(file_.c_str(), 0644);
        // Serves two purposes: it finds out whether the file system takes user attributes at all,
        // and it leaves the value "x" that the removal test later expects to read.
        if (::setxattr(file_.c_str(), "user.probe", "x", 1, 0) != 0)
            GTEST_SKIP() << "no user extended attributes on " << work_;
        std::filesystem::create_directory(work_ / "secret");
        ::chmod((work_ / "secret").c_str(), 0700);
        secret_ = work_ / "secret" / "s.txt";
        std::ofstream(secret_) << "secret";
        ::chmod(secret_.c_str(), 0600);
    }

    // Passes the length along with the data, so a value may contain NUL bytes. A failed ASSERT
    // leaves this helper but not the calling test.
    static void set_xattr(const std::filesystem::path& file, const char* name, std::string_view value)
    {
        ASSERT_EQ(::setxattr(file.c_str(), name, value.data(), value.size(), 0), 0) << name;
    }

    // An attribute tool started by process `pid`, as the file ring reports it.
    void command(std::uint32_t pid, const std::string& argv)
    {
        // PWD is set to work_ so that a relative name on the command line, such as f.txt, resolves
        // to the file in there.
        render_attr_change(event_builder(SETFILEATTR, EVENT_ATTRIBUTE_TOOL).pid(pid).command(argv, "PWD=" + work_.string()).event(), now());
    }

    std::filesystem::path file_;
    std::filesystem::path secret_;
};

TEST_F(attribute_values_test, xattr_text_reads_up_to_256_bytes_and_stops_at_nul)
{
    set_xattr(file_, "user.plain", "hello");
    // The explicit length of 5 keeps the NUL and "cd" in the stored value; built from the bare
    // literal, the view would end after "ab" and the case would test nothing.
    set_xattr(file_, "user.nul", std::string_view("ab\0cd", 5));
    set_xattr(file_, "user.full", std::string(256, 'v'));
    // One byte over the limit. The expected result is an empty text, not the first 256 bytes.
    set_xattr(file_, "user.long", std::string(257, 'v'));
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
    set_xattr(file_, "user.tag", "secret-level-2");
    const std::uint32_t pid = absent_pid();
    // Comes before the end record, whose bare "f.txt" does not say which directory it belongs to;
    // the remembered command supplies the path to read from.
    command(pid, "setfattr -n user.tag -v secret-level-2 f.txt");

    event_builder end(SETFILEATTR, "setfileattr_end");
    end.pid(pid).attr("user.tag").file("f.txt");
    EXPECT_EQ(render_attr_change(end.event(), now()).text,
              head("succeed", "setfileattr", pid) + " filename:f.txt name:user.tag new_value:secret-level-2");

    // When there is no value to read, the whole new_value field is left out instead of being
    // printed empty.
    end.attr("user.gone");
    EXPECT_EQ(render_attr_change(end.event(), now()).text, head("succeed", "setfileattr", pid) + " filename:f.txt name:user.gone");
}

// What a local user could learn by naming a file on an attribute tool's command line.
TEST_F(attribute_values_test, values_are_read_only_for_the_commanding_process_and_with_its_rights)
{
    set_xattr(file_, "user.tag", "own-value");
    set_xattr(file_, "trusted.tag", "trusted-value");
    set_xattr(secret_, "user.secret", "user-secret");
    // Hides the fixture's now() inside this test, which is why the rendering call below has to say
    // this->now().
    const auto now = attribute_commands::clock::now();
    const struct {
        const char* what;
        std::string announced;  // the command's target
        bool same_process;
        std::chrono::seconds command_age;
        const char* status;
        std::uint32_t uid;
        const char* attribute;
        std::string value;  // expected new_value, empty for none
    } rows[] = {
        {"its own readable file", "f.txt", true, {}, "succeed", 1000, "user.tag", "own-value"},
        {"another process named the file", "f.txt", false, {}, "succeed", 1000, "user.tag", ""},
        {"the change failed", "f.txt", true, {}, "failed", 1000, "user.tag", ""},
        {"the command is older than the window", "f.txt", true, std::chrono::seconds(3), "succeed", 1000,
         "user.tag", ""},
        {"a file under root's 0700 directory", "secret/s.txt", true, {}, "failed", 1000, "user.secret", ""},
        {"the same, had the change succeeded", "secret/s.txt", true, {}, "succeed", 1000, "user.secret", ""},
        {"a trusted attribute needs a capability the process lacks", "f.txt", true, {}, "succeed", 1000,
         "trusted.tag", ""},
        {"root's own change", "secret/s.txt", true, {}, "succeed", 0, "user.secret", "user-secret"},
        {"root reads trusted attributes", "f.txt", true, {}, "succeed", 0, "trusted.tag", "trusted-value"},
    };
    // Rows differ from a readable case in few respects, so that a failure points at the condition
    // at fault. For example, secret/s.txt with a successful change gives no value for uid 1000 but
    // "user-secret" for uid 0.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::uint32_t pid = absent_pid();
        // In the row about another process the command is announced under a different pid, so the
        // record's own pid has no command to refer to.
        command(row.same_process ? pid : absent_pid(), "setfattr -n " + std::string(row.attribute) + " -v x " +
                                                           row.announced);
        // Stores the path again for this pid with a time in the past. For the row with an age of 3
        // seconds this replaces the fresh entry that command() has just made, without the test
        // having to sleep.
        if (row.command_age.count() != 0)
            shared_render_state().commanded_paths.remember(pid, (work_ / row.announced).string(),
                                                           now - row.command_age);
        event_builder end(SETFILEATTR, "setfileattr_end");
        end.pid(pid).ids(row.uid, row.uid).status(row.status).attr(row.attribute).file(row.announced);
        const std::string line = render_attr_change(end.event(), this->now()).text;
        // An empty expectation means that the field is absent altogether. Otherwise the value must
        // end the line, so extra text after it fails too.
        if (row.value.empty())
            EXPECT_EQ(line.find(" new_value:"), std::string::npos) << line;
        else
            EXPECT_TRUE(line.ends_with(" new_value:" + row.value)) << line;
    }
}

TEST_F(attribute_values_test, xattr_removal_reads_the_records_own_file)
{
    // No command is announced for this pid, yet the value is expected: a removal record carries
    // the full path itself, so nothing has to be looked up.
    const std::uint32_t pid = absent_pid();
    event_builder end(SETFILEATTR, "removexattr_end");
    end.pid(pid).attr("user.probe").file(file_.string());
    EXPECT_EQ(render_attr_change(end.event(), now()).text,
              head("succeed", "removexattr", pid) + " filename:" + file_.string() + " name:user.probe new_value:x");

    // The same kind of record now names a file in root's 0700 directory, while the record's
    // default uid of 1000 cannot enter it. The test program can, so a read with its own rights
    // would show the value.
    set_xattr(secret_, "user.secret", "user-secret");
    end.file(secret_.string()).attr("user.secret");
    EXPECT_EQ(render_attr_change(end.event(), now()).text.find("user-secret"), std::string::npos)
        << "read with the rights of the process, which cannot reach the file";
}

// What `getfacl -- path` prints.
std::string getfacl_output(const std::string& path)
{
    // The "--" ends the options, so the row with the name "--help" is taken as a file and not as a
    // request for help.
    child_process getfacl({"getfacl", "--", path});
    std::string text = getfacl.read_all_output();
    // Waits after the output has been read to its end; the other way round, a child blocked on a
    // full pipe would never exit.
    getfacl.wait();
    // Takes off a single newline. Whatever else ends the output stays and has to be matched by
    // getfacl_text.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

TEST_F(attribute_values_test, acl_text_is_what_getfacl_prints)
{
    // Doubles as a check for ACL support and as preparation of the first row, which needs a named
    // user in the ACL of file_.
    if (run_program("setfacl", {"-m", "u:nobody:r", file_.string()}) != 0)
        GTEST_SKIP() << "no ACL support on " << work_;
    const std::filesystem::path masked = work_ / "masked", dir = work_ / "dir", flagged = work_ / "flagged",
                                odd = work_ / "odd \\name\nwith\ttabs";
    for (const auto& plain : {masked, flagged, odd})
        std::ofstream(plain) << "x";
    std::filesystem::create_directory(dir);
    ASSERT_EQ(run_program("setfacl", {"-m", "u:nobody:rwx,g:nogroup:r,u:daemon:rw", masked.string()}), 0);
    // A separate, later call, because setfacl recalculates the mask when it adds entries. With the
    // mask at r, the rwx entry of nobody is effective as r-- alone, which getfacl notes beside the
    // entry.
    ASSERT_EQ(run_program("setfacl", {"-m", "m::r", masked.string()}), 0);
    ASSERT_EQ(run_program("setfacl", {"-d", "-m", "u:nobody:rx", dir.string()}), 0);
    ::chmod(flagged.c_str(), 06755 | S_ISVTX);
    ::chown(odd.c_str(), 54321, 54321);

    const struct {
        const char* what;
        std::string path;
    } rows[] = {
        {"named user and mask", file_.string()},
        {"entries the mask restricts", masked.string()},
        {"directory with default entries", dir.string()},
        {"set-id and sticky flags", flagged.string()},
        {"special characters and ids without names", odd.string()},
        {"relative path", "work/f.txt"},
        {"missing file", (work_ / "missing").string()},
        {"an option-like name", "--help"},
    };
    const auto cwd = std::filesystem::current_path();
    // Lets the relative row "work/f.txt" mean the same file to getfacl_text and to the getfacl
    // child, which inherits the directory. The loop uses EXPECT, so a mismatch does not skip the
    // restore after it.
    std::filesystem::current_path(root_);
    for (const auto& row : rows)
        EXPECT_EQ(getfacl_text(row.path), getfacl_output(row.path)) << row.what;
    std::filesystem::current_path(cwd);
}

TEST_F(attribute_values_test, acl_record_carries_the_acl_only_for_the_commanding_process_with_its_rights)
{
    if (run_program("setfacl", {"-m", "u:nobody:r", file_.string()}) != 0 ||
        run_program("setfacl", {"-m", "u:daemon:r", secret_.string()}) != 0)
        GTEST_SKIP() << "no ACL support on " << work_;

    const std::uint32_t pid = absent_pid();
    // The command gives the absolute path while the record below has just "f.txt"; the ACL
    // expected is that of the path the command named.
    command(pid, "setfacl -m u:nobody:r " + file_.string());
    event_builder acl(SETFILEATTR, "setfileattr_acl");
    acl.pid(pid).attr("system.posix_acl_access").file("f.txt");
    // The ACL text spans several lines, so it is compared in its escaped form, which keeps the
    // record on one line.
    EXPECT_EQ(render_attr_change(acl.event(), now()).text, head("succeed", "setfileattr", pid) +
                                                   " filename:f.txt name:system.posix_acl_access new_value:" +
                                                   libs::escape_for_log(getfacl_text(file_.string())));

    const std::uint32_t other = absent_pid();
    // Same record under a pid that issued no command: the name alone must not lead to a value.
    acl.pid(other);
    EXPECT_EQ(render_attr_change(acl.event(), now()).text,
              head("succeed", "setfileattr", other) + " filename:f.txt name:system.posix_acl_access")
        << "no command of this process named the file";

    const std::uint32_t spy = absent_pid();
    command(spy, "setfacl -m u:nobody:r " + secret_.string());
    acl.pid(spy).file("s.txt");
    // Of the two files just the one in "secret" was given an entry for daemon, so that word in the
    // line would prove its ACL had been read.
    EXPECT_EQ(render_attr_change(acl.event(), now()).text.find("daemon"), std::string::npos)
        << "the ACL of a file the process cannot reach stays unread";
}

} // namespace
} // namespace vardex::agent::test
