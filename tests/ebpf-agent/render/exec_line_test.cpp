/*
 * Renders command records and checks the returned text as well as what a command leaves behind: an
 * audit record in the agent log, the label target, the path an attribute tool was started on, and
 * the ACL removal flag. The last three live in shared_render_state(), so tests set a known value,
 * render, and read it back. Commands come in two kinds of record, execve_cmd for render_exec and
 * the attribute tool's start for render_attr_change; the path and the removal flag come only from
 * the second.
 */
#include "ebpf-agent/render/exec_line.hpp"
#include "ebpf-agent/render/file_lines.hpp"
#include "ebpf-agent/render/correlation/render_state.hpp"

#include "event_builder.hpp"
#include "render_fixture.hpp"

namespace vardex::agent::test {

using render::attribute_commands;
using render::render_exec;
using render::shared_render_state;

namespace {

using exec_line_test = render_fixture;

// The filename is the same for each command, so differences between rows can only come from argv
// and envp.
ebpf_event command_record(std::string_view argv, std::string_view envp = {})
{
    event_builder record(EXECCMD, "execve_cmd");
    record.command(argv, envp).with([](ebpf_event& e) { set_field(e.process_info.filename, "/usr/bin/x"); });
    return record.event();
}

std::string render_command(std::string_view argv, std::string_view envp = {})
{
    return render_exec(command_record(argv, envp), fixed_time).text;
}

// An attribute tool's start as the file ring reports it: a note, never a line.
std::string render_tool_start(std::string_view argv, std::string_view envp = {})
{
    event_builder record(SETFILEATTR, EVENT_ATTRIBUTE_TOOL);
    record.command(argv, envp);
    return render::render_attr_change(record.event(), fixed_time).text;
}

TEST_F(exec_line_test, line_carries_filename_argv_and_envp)
{
    event_builder record(EXECCMD, "execve_cmd");
    record.pid(4194300).command("ls -l /tmp", "PATH=/bin PWD=/root").with([](ebpf_event& e) {
        set_field(e.process_info.filename, "/usr/bin/ls");
    });
    EXPECT_EQ(render_exec(record.event(), now()).text,
              head("succeed", "execve_cmd", 4194300) + " filename:/usr/bin/ls argv:ls -l /tmp envp:PATH=/bin PWD=/root");
}

TEST_F(exec_line_test, copy_and_scripting_programs_leave_an_audit_record)
{
    // The last path component of the first word decides: /usr/bin/python3.11 counts, ls python3
    // does not. Runs of blanks and tabs separate arguments, so the third row gives argc=3.
    const struct {
        const char* argv;
        const char* record; // nullptr: no record
    } rows[] = {
        {"/usr/bin/python3.11 -c print(1)",
         "type=EXECVE msg=audit(1234567890.123:12345): argc=3 a0=\"/usr/bin/python3.11\" a1=\"-c\" a2=\"print(1)\"\n"},
        {"scp", "type=EXECVE msg=audit(1234567890.123:12345): argc=1 a0=\"scp\"\n"},
        {"python2.7 \t a\"b  c", "type=EXECVE msg=audit(1234567890.123:12345): argc=3 a0=\"python2.7\" a1=\"a\"b\" a2=\"c\"\n"},
        {"python", "type=EXECVE msg=audit(1234567890.123:12345): argc=1 a0=\"python\"\n"},
        {"/opt/python3..12", "type=EXECVE msg=audit(1234567890.123:12345): argc=1 a0=\"/opt/python3..12\"\n"},
        {"python3.1.2 x", nullptr},
        {"python3.11x", nullptr},
        {"pythonx run.py", nullptr},
        {"/usr/bin/scp2 a b", nullptr},
        {"ls python3", nullptr},
        {"", nullptr},
    };
    for (const auto& row : rows) {
        // The log is removed for each row, so the text compared below holds this row's record
        // alone.
        std::filesystem::remove(root_ / "var/log/vardex/logs/vardex-ebpf.log");
        EXPECT_NE(publish_one(command_record(row.argv)), "") << row.argv;
        EXPECT_EQ(agent_log_text(), row.record ? row.record : "") << row.argv;
    }
}

TEST_F(exec_line_test, label_commands_set_the_label_target)
{
    // The value after "-n " wins; otherwise the target is the text before -v, which is why the tab
    // in the fourth row stays in it. With neither, the target becomes empty.
    const struct {
        const char* argv;
        const char* target;
    } rows[] = {
        {"sudo pavex_set -n app1 -v tag", "app1"},
        {"pavex_set /opt/f -v tag", "/opt/f"},
        {"pavex_set -r -n app2 -x y -v t", "app2"},
        {"/usr/sbin/pavex_set -n\tapp3 -v t", "-n\tapp3"},
        {"pavex_set -v tag", ""},
    };
    for (const auto& row : rows) {
        // Differs from each expected target, so the last row shows that an old target is cleared
        // and not just left alone.
        shared_render_state().label_target = "stale";
        render_command(row.argv);
        EXPECT_EQ(shared_render_state().label_target, row.target) << row.argv;
    }
    shared_render_state().label_target = "kept";
    render_command("ls -v tag");
    EXPECT_EQ(shared_render_state().label_target, "kept") << "other commands leave it";
}

TEST_F(exec_line_test, long_label_command_is_matched_without_trouble)
{
    std::string argv = "pavex_set -n app9";
    // Each round adds 10 characters, so the loop ends at no more than MAX_TEXT_SIZE - 11, and the
    // 7 of the tail bring the command to at most MAX_TEXT_SIZE - 4.
    while (argv.size() < MAX_TEXT_SIZE - 20)
        argv += " pavex_set";
    argv += " -v tag";
    render_command(argv);
    EXPECT_EQ(shared_render_state().label_target, "app9");
}

TEST_F(exec_line_test, attribute_tools_leave_their_target_path)
{
    const struct {
        const char* argv;
        const char* envp;
        const char* path;
    } rows[] = {
        {"setfattr -n user.x -v 1 f.txt", "HOME=/root PWD=/home/user", "/home/user/f.txt"},
        {"setfattr -n user.x -v 1 /home/user/f.txt", "PWD=/home/user", "/home/user/f.txt"},
        {"fenra --open file:///tmp/a", "PWD=/home/user", "/tmp/a"},
        {"setfacl -m u:x:r f.txt", "OLDPWD=/old PWD=/new", "/new/f.txt"},
        {"setfacl -m u:x:r f.txt", "OLDPWD=/old", "/f.txt"},
        {"setfattr -x user.x /etc/b", "PWD=/srv", "/etc/b"},
        {"setfattr -x user.x /srv", "PWD=/srvdata/x", "/srv"},
        {"setfattr -x user.x ", "", ""},
        {"setfattr -x user.x ../b", "PWD=/srv/x", "/srv/x/../b"},
    };
    // render_tool_start sets no pid, so 4200000 has to match the number event_builder gives a
    // record by default.
    const auto commanded = [] {
        return shared_render_state().commanded_paths.path_of(4200000, attribute_commands::clock::now());
    };
    for (const auto& row : rows) {
        shared_render_state().commanded_paths.remember(4200000, "stale", attribute_commands::clock::now());
        EXPECT_EQ(render_tool_start(row.argv, row.envp), "") << row.argv;
        EXPECT_EQ(commanded(), row.path) << row.argv << " / " << row.envp;
    }
    render_tool_start("ls f.txt", "PWD=/x");
    EXPECT_EQ(commanded(), "/srv/x/../b") << "other commands leave it";
    // The program ring's line of the same command comes too late to count, and is no note.
    render_command("setfattr -n user.x -v 1 g.txt", "PWD=/late");
    EXPECT_EQ(commanded(), "/srv/x/../b") << "an execve_cmd record leaves it";
    EXPECT_EQ(shared_render_state().commanded_paths.path_of(4200001, attribute_commands::clock::now()), std::nullopt)
        << "kept for the process that ran the command only";
}

TEST_F(exec_line_test, setfacl_removal_options_raise_the_acl_removal_flag)
{
    // The option counts only together with the word setfacl, so setfattr -x raises nothing; the
    // last row shows that setfacl need not be the program.
    const struct {
        const char* argv;
        bool removal;
    } rows[] = {
        {"setfacl -b f.txt", true},      {"setfacl -x u:x f.txt", true}, {"setfacl -X list f.txt", true},
        {"setfacl -m u:x:r f.txt", false}, {"setfattr -x user.a f", false}, {"ls -b setfacl", true},
    };
    for (const auto& row : rows) {
        shared_render_state().acl_removal = false;
        render_tool_start(row.argv, "PWD=/w");
        EXPECT_EQ(shared_render_state().acl_removal, row.removal) << row.argv;
        // Cleared again because the tool start above may have raised it, and the next check
        // expects it to stay down.
        shared_render_state().acl_removal = false;
        render_command(row.argv, "PWD=/w");
        EXPECT_FALSE(shared_render_state().acl_removal) << "an execve_cmd record of " << row.argv;
    }
}

} // namespace
} // namespace vardex::agent::test
