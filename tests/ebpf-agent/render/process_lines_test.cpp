/*
 * Checks the lines for process records: creation, exit, credential queries and changes, pipes and
 * trace attaches. Each line is the common head, then the extras, then the fields of its own kind.
 * Most tests take pids from absent_pid, since a live process adds its working and root directories
 * to the extras. Four of the renderers also remember what they have written and return empty text
 * for a repeat.
 */
#include "ebpf-agent/render/process_lines.hpp"
#include "ebpf-agent/render/renderer_table.hpp"

#include "event_builder.hpp"
#include "render_fixture.hpp"
#include "support/child_process.hpp"

#include <filesystem>

namespace vardex::agent::test {

using render::render_cred_change;
using render::render_cred_query;
using render::render_pipe;
using render::render_process_create;
using render::render_process_exit;
using render::render_trace_attach;
using render::renderer;
using vardex::test::child_process;

namespace {

using process_lines_test = render_fixture;

void fill_process_info(ebpf_event& e)
{
    process_info& info = e.process_info;
    info.umask = 022;
    info.tracer_pid = 9;
    info.cgroup_ns = 4026531835u;
    info.ipc_ns = 4026531839u;
    info.mnt_ns = 4026531841u;
    info.user_ns = 4026531837u;
    info.uts_ns = 4026531838u;
    // The largest unsigned 64-bit value, which a narrower or signed conversion would not print
    // correctly.
    info.time_ns = 18446744073709551615u;
}

// This is the text of what fill_process_info sets, so the two must change together. No cwd or root
// follows, as the pids used with it belong to no live process.
constexpr const char* extras = " umask:0022 tracer_pid:9 cgroup_ns:4026531835 ipc_ns:4026531839 mnt_ns:4026531841"
                               " user_ns:4026531837 uts_ns:4026531838 time_ns:18446744073709551615";

TEST_F(process_lines_test, each_renderer_writes_its_fields_after_the_common_ones)
{
    using edit = void (*)(ebpf_event&);
    // The flag have_bprm, not the text, decides whether bprm_file is written, so the second row
    // sets a name and expects nothing. In the same way have_pipe with an empty name still gives
    // the label pipe_name with nothing after it.
    const struct {
        std::int32_t type;
        const char* event_name;
        renderer render;
        edit extra;
        const char* tail;
    } rows[] = {
        {CREATPROCESS, "createprocess_exec", render_process_create,
         [](ebpf_event& e) { set_field(e.process_info.bprm_file, "ls"); e.process_info.have_bprm = 1; },
         " bprm_file:ls"},
        {CREATPROCESS, "createprocess_fork", render_process_create,
         [](ebpf_event& e) { set_field(e.process_info.bprm_file, "ls"); }, ""},
        {DESTROYPROCESS, "destoryprocess_exit", render_process_exit,
         [](ebpf_event& e) { e.process_info.exit_code = 255; }, " exit_code:255"},
        {GETPROCESSATTR, "getprocessattr_uid", render_cred_query, [](ebpf_event&) {}, ""},
        {SETPROCESSATTR, "setprocessattr", render_cred_change,
         [](ebpf_event& e) {
             e.process_info.new_uid = 0;
             e.process_info.new_gid = 1;
             e.process_info.old_uid = 1000;
             e.process_info.old_gid = 1001;
         },
         " new_uid:0 new_gid:1 old_uid:1000 old_gid:1001"},
        {CREATEPIPE, "createpipe", render_pipe, [](ebpf_event&) {}, ""},
        {CREATEPIPE, "createpipe_mknod", render_pipe,
         [](ebpf_event& e) { e.have_pipe = 1; set_field(e.pipe_name, "/tmp/fifo"); }, " pipe_name:/tmp/fifo"},
        {CREATEPIPE, "createpipe_mknod", render_pipe, [](ebpf_event& e) { e.have_pipe = 1; }, " pipe_name:"},
        {CALLAPI, "callapi", render_trace_attach, [](ebpf_event&) {}, ""},
    };
    for (const auto& row : rows) {
        const std::uint32_t pid = absent_pid();
        event_builder record(row.type, row.event_name);
        record.pid(pid).with(fill_process_info).with(row.extra);
        EXPECT_EQ(row.render(record.event(), now()).text, head("succeed", row.event_name, pid) + extras + row.tail)
            << row.event_name;
    }
}

TEST_F(process_lines_test, umask_is_written_as_four_octal_digits)
{
    const struct {
        std::uint32_t umask;
        const char* text;
    } rows[] = {{022, "0022"}, {0, "0000"}, {02, "0002"}, {0777, "0777"}, {07777, "07777"}};
    // The results fit a leading 0 followed by at least three octal digits: 02 gives 0 and 002,
    // while 07777 grows to five characters.
    for (const auto& row : rows) {
        event_builder record(CALLAPI, "callapi");
        record.pid(absent_pid()).with([&](ebpf_event& e) { e.process_info.umask = row.umask; });
        // Matching on into tracer_pid makes sure that no further digit follows the umask.
        EXPECT_TRUE(process_extras(record.event()).starts_with(std::string(" umask:") + row.text + " tracer_pid:"))
            << row.text;
    }
}

TEST_F(process_lines_test, repeated_process_records_are_suppressed)
{
    const std::uint32_t pid = absent_pid();
    const struct {
        std::int32_t type;
        const char* event_name;
        renderer render;
    } suppressed[] = {
        {CREATPROCESS, "createprocess_fork", render_process_create},
        {DESTROYPROCESS, "destoryprocess_exit", render_process_exit},
        {GETPROCESSATTR, "getprocessattr_gid", render_cred_query},
        {SETPROCESSATTR, "setprocessattr", render_cred_change},
    };
    for (const auto& row : suppressed) {
        event_builder record(row.type, row.event_name);
        record.pid(pid);
        EXPECT_NE(row.render(record.event(), now()).text, "") << row.event_name;
        EXPECT_EQ(row.render(record.event(), now()).text, "") << row.event_name;
        // The uid goes from the builder's 1000 to 1002 and the gid stays 1001, so the uid alone
        // makes the record new.
        record.ids(1002, 1001);
        EXPECT_NE(row.render(record.event(), now()).text, "") << row.event_name << " with another uid";
    }

    // Pipes and trace attaches are not held back: the same record gives a line both times.
    for (renderer render : {render_pipe, render_trace_attach}) {
        event_builder record(CALLAPI, "callapi");
        record.pid(pid);
        EXPECT_NE(render(record.event(), now()).text, "");
        EXPECT_NE(render(record.event(), now()).text, "");
    }
}

TEST_F(process_lines_test, cwd_and_root_of_a_live_process_follow_the_namespaces)
{
    const auto sleeper = work_ / "sleeper";
    std::filesystem::copy_file("/bin/sleep", sleeper);
    // The child starts in work_, the directory expected as cwd below, and sleeps 30 seconds so
    // that it is still alive when its extras are read.
    child_process child({sleeper.string(), "30"}, work_);
    ASSERT_TRUE(child.started());

    event_builder record(CALLAPI, "callapi");
    record.pid(static_cast<std::uint32_t>(child.pid()));
    // Here time_ns is 0 because this record did not go through fill_process_info.
    EXPECT_TRUE(process_extras(record.event()).ends_with(" time_ns:0 cwd:" + work_.string() + " root:/"));
}

} // namespace
} // namespace vardex::agent::test
