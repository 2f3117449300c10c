/*
 * Pins down the part that rendered lines have in common: the order of its fields, the status word,
 * the displayed event name, the executable and the time stamp. Records come from event_builder and
 * the clock from the fixture, so whole texts can be compared. Most tests render one record on its
 * own. The ACL removal test instead sends two kinds of record through render_attr_change, because
 * a flag in the shared render state set by the first changes the event name shown for the next.
 */
#include "ebpf-agent/render/common_fields.hpp"
#include "ebpf-agent/render/file_lines.hpp"
#include "ebpf-agent/text/now_stamp.hpp"
#include "ebpf-agent/render/correlation/render_state.hpp"

#include "event_builder.hpp"
#include "render_fixture.hpp"
#include "support/child_process.hpp"

#include <filesystem>

namespace vardex::agent::test {

using render::display_name;
using render::render_attr_change;
using render::shared_render_state;
using text::now_stamp;
using vardex::test::child_process;

namespace {

using common_fields_test = render_fixture;

TEST_F(common_fields_test, lays_out_every_field_in_order)
{
    event_builder record(READFILE, "readfile");
    // Neighbouring ids get different values, so two swapped fields would show. The gid is the
    // largest 32-bit number and must be printed as 4294967295, not as -1.
    record.pid(4194300).with([](ebpf_event& e) { e.tgid = 4194301; e.pgid = 4194302; }).ids(0, 4294967295u);
    EXPECT_EQ(common_fields(record.event(), now()),
              "status:succeed timestamp:20260304.05:06:07 event_name:readfile exe:bash pid:4194300 tgid:4194301 "
              "pgid:4194302 uid:0 gid:4294967295 comm:bash sid:77 ppid:66 pcomm:sshd nodename:host1 "
              "pns:4026531836 root_pns:4026531835");
}

TEST_F(common_fields_test, status_word_is_failed_only_for_the_exact_text)
{
    const struct {
        const char* status;
        const char* word;
    } rows[] = {{"failed", "failed"}, {"", "succeed"}, {"fail", "succeed"}, {"failed!", "succeed"}, {"ok", "succeed"}};
    for (const auto& row : rows) {
        event_builder record(READFILE, "readfile");
        record.status(row.status);
        // Including " timestamp:" in the expected start pins the end of the status word as well as
        // its beginning.
        EXPECT_TRUE(common_fields(record.event(), now()).starts_with(std::string("status:") + row.word + " timestamp:"))
            << row.status;
    }
}

TEST_F(common_fields_test, display_names)
{
    const struct {
        const char* event_name;
        const char* shown;
    } rows[] = {
        {"setfileattr_start", "setfileattr"}, {"setfileattr_end", "setfileattr"},
        {"removexattr_start", "removexattr"}, {"removexattr_end", "removexattr"},
        {"setfileattr_acl", "setfileattr"},   {"createfile", "createfile"},
        {"destoryprocess_exit", "destoryprocess_exit"},
    };
    // The _start, _end and _acl endings disappear for attribute events, but the ending of
    // "destoryprocess_exit" stays, so the name is not simply cut at its last underscore.
    for (const auto& row : rows) {
        event_builder record(SETFILEATTR, row.event_name);
        EXPECT_EQ(display_name(record.event()), row.shown) << row.event_name;
    }
}

TEST_F(common_fields_test, acl_record_after_a_setfacl_removal_shows_removefileattr_once)
{
    // The tool's start comes on the file ring, ahead of its change.
    render_attr_change(event_builder(SETFILEATTR, EVENT_ATTRIBUTE_TOOL).command("setfacl -b f.txt", "PWD=/home/u").event(),
                       now());
    // Fatal if the flag is missing, since the checks below are about it being used up.
    ASSERT_TRUE(shared_render_state().acl_removal);

    event_builder acl(SETFILEATTR, "setfileattr_acl");
    acl.attr("system.posix_acl_access").file("f.txt");
    // The first ACL record shows the removal and clears the flag; rendering the very same record
    // again must fall back to setfileattr.
    EXPECT_NE(render_attr_change(acl.event(), now()).text.find(" event_name:removefileattr "), std::string::npos);
    EXPECT_FALSE(shared_render_state().acl_removal);
    EXPECT_NE(render_attr_change(acl.event(), now()).text.find(" event_name:setfileattr "), std::string::npos);
}

// The recorded executable, even for a live pid whose /proc link says otherwise: only the
// kernel's record counts, never the task's own name.
TEST_F(common_fields_test, exe_is_the_recorded_executable_or_pcomm_for_setfacl_or_a_marker)
{
    // A copy under its own name gives the live process a /proc link that differs from the recorded
    // "/usr/bin/true", so the second row can tell which of the two was used.
    const auto sleeper = work_ / "sleeper";
    std::filesystem::copy_file("/bin/sleep", sleeper);
    child_process live({sleeper.string(), "30"}, work_);
    ASSERT_TRUE(live.started());

    const struct {
        std::uint32_t pid;
        std::string recorded;
        std::string shown;
    } rows[] = {
        {absent_pid(), "/usr/bin/python3.11", "/usr/bin/python3.11"},
        {static_cast<std::uint32_t>(live.pid()), "/usr/bin/true", "/usr/bin/true"},
        {absent_pid(), "/opt/my-setfacl-tool", "sshd"},
        {absent_pid(), "", "[unknown]"},
    };
    for (const auto& row : rows) {
        event_builder record(READFILE, "readfile");
        // comm is made to look like a path on purpose: with nothing recorded the marker
        // "[unknown]" must appear, not this text. In the setfacl row the "sshd" expected is the
        // pcomm.
        record.pid(row.pid).comm("/usr/sbin/sshd").exe(row.recorded);
        const std::string fields = common_fields(record.event(), now());
        // The " pid:" that follows fixes the end of the value, so a longer path with the right
        // beginning does not pass.
        EXPECT_NE(fields.find(" exe:" + row.shown + " pid:"), std::string::npos) << fields;
    }
}

TEST_F(common_fields_test, now_stamp_is_compact_local_time)
{
    EXPECT_EQ(now_stamp(now()), "20260304.05:06:07");
    // POSIX counts offsets west of Greenwich as positive, so CST-8 lies eight hours ahead of UTC
    // and 05:06:07 becomes 13:06:07.
    setenv("TZ", "CST-8", 1);
    tzset();
    EXPECT_EQ(now_stamp(now()), "20260304.13:06:07");
    // About 146 billion years back, a year that does not fit the int field of struct tm. The
    // conversion to local time fails and the stamp must be empty.
    set_time(-(std::time_t{1} << 62));
    EXPECT_EQ(now_stamp(now()), "");
}

} // namespace
} // namespace vardex::agent::test
