/*
 * Checks the lines for file access and attribute changes. A file line is given once for the same
 * file, event and pid. A paired attribute change arrives as two records: the start gives no line
 * and waits in the shared render state, and the end from the same thread for the same file picks
 * it up and gives one line with new and old values. The order of the records therefore matters,
 * and tests take numbers from absent_pid so that a start left by one case does not meet the end of
 * another.
 */
#include "ebpf-agent/render/file_lines.hpp"
#include "ebpf-agent/render/correlation/render_state.hpp"

#include "event_builder.hpp"
#include "render_fixture.hpp"

#include <vector>

namespace vardex::agent::test {

using render::render_attr_change;
using render::render_file;
using render::shared_render_state;

namespace {

using file_lines_test = render_fixture;

TEST_F(file_lines_test, file_line_appears_once_per_file_event_and_pid)
{
    const std::uint32_t pid = absent_pid();
    event_builder record(WRITEFILE, "writefile");
    record.pid(pid).file("/var/tmp/report.txt");
    EXPECT_EQ(render_file(record.event(), now()).text, head("succeed", "writefile", pid) + " filename:/var/tmp/report.txt");
    EXPECT_EQ(render_file(record.event(), now()).text, "");

    const std::uint32_t other_pid = absent_pid();
    // Only the pid changes here, and that alone makes the record new.
    record.pid(other_pid);
    EXPECT_EQ(render_file(record.event(), now()).text, head("succeed", "writefile", other_pid) + " filename:/var/tmp/report.txt");

    event_builder read(READFILE, "readfile");
    read.pid(pid).file("/var/tmp/report.txt");
    EXPECT_NE(render_file(read.event(), now()).text, "") << "another event of the same file and pid";
}

// One attribute record of a pairing sequence and the tail expected after the common fields
// (nullptr: no line).
struct step {
    const char* name;
    const char* file;
    // On most starts this is the value about to be set; the end of the pair can then leave it
    // empty.
    const char* value;
    const char* old_value;
    const char* tail;
    const char* status = "";
    std::uint32_t owner[4] = {};          // old_user, old_group, user, group
    // Mtime is set 60 and ctime 3600 seconds later than this, so the three times differ in the
    // line.
    std::int64_t seconds = 0;             // atime, mtime and ctime seconds
};

// Feeds a sequence of start and end records through render_attr_change, one by one, and compares
// each result with the tail its step expects.
class attr_pairing_test : public file_lines_test {
protected:
    void run(const char* title, const std::vector<step>& steps)
    {
        // One number serves the whole sequence, since start and end must come from the same thread
        // to pair; another run then cannot take a start left waiting here.
        const std::uint32_t pid = absent_pid();
        for (const step& s : steps) {
            event_builder record(SETFILEATTR, "setfileattr");
            record.pid(pid).attr(s.name).file(s.file).values(s.value, s.old_value).status(s.status);
            record.with([&](ebpf_event& e) {
                e.old_user = s.owner[0];
                e.old_group = s.owner[1];
                e.user = s.owner[2];
                e.group = s.owner[3];
                // The second member is nanoseconds: 7000000 shows as .007, and 999999999 below as
                // .999, cut and not rounded.
                e.atime = {s.seconds, 7000000};
                e.mtime = {s.seconds + 60, 0};
                e.ctime = {s.seconds + 3600, 999999999};
            });
            const std::string line = render_attr_change(record.event(), now()).text;
            if (s.tail == nullptr) {
                EXPECT_EQ(line, "") << title << ": " << s.name;
            } else {
                // The string_view compares characters; s.status alone would compare pointers.
                const char* status = std::string_view(s.status) == "failed" ? "failed" : "succeed";
                EXPECT_EQ(line, head(status, "setfileattr", pid) + s.tail) << title << ": " << s.name;
            }
        }
    }
};

TEST_F(attr_pairing_test, start_records_pair_with_their_end_records)
{
    // The values in the finished line come from the start, since the end carries none.
    run("mode", {{"chmod_start", "a.txt", "rwxr--r--", "rw-r--r--", nullptr},
                 {"chmod", "a.txt", "", "", " filename:a.txt name:chmod new_value:rwxr--r-- old_value:rw-r--r--"}});
    // The end names b.txt, so the start for a.txt is not used: the line has the end's own value
    // and no old one.
    run("mode of another file", {{"chmod_start", "a.txt", "rwxr--r--", "rw-r--r--", nullptr},
                                 {"chmod", "b.txt", "r--------", "", " filename:b.txt name:chmod new_value:r--------"}});
    // The end names the file by its new name, but the line takes the old one from the start as its
    // filename.
    run("rename", {{"rename_start", "old.txt", "new.txt", "old.txt", nullptr},
                   {"rename", "new.txt", "", "", " filename:old.txt name:rename new_value:new.txt old_value:old.txt"}});
    // After a failed rename the end still names old.txt, and the line gives neither value although
    // the start held both.
    run("failed rename", {{"rename_start", "old.txt", "new.txt", "old.txt", nullptr},
                          {"rename", "old.txt", "", "", " filename:old.txt name:rename", "failed"}});
    // Owners travel as numbers in the start: 0, 0, 1000, 1000 become old_value 0:0 and new_value
    // 1000:1000.
    run("owner", {{"chown_start", "c.txt", "", "", nullptr, "", {0, 0, 1000, 1000}},
                  {"chown", "c.txt", "", "", " filename:c.txt name:chown new_value:1000:1000 old_value:0:0"}});
    run("owner of another file", {{"chown_start", "c.txt", "", "", nullptr, "", {0, 0, 1000, 1000}},
                                  {"chown", "d.txt", "", "", " filename:d.txt name:chown"}});
    // Here each record gives one side: the start has the old times, the end the new ones.
    // 1772600000 is 2026-03-04 04:53:20 UTC, and the end's 1772600800 is 800 seconds later,
    // 05:06:40.
    run("time",
        {{"time_start", "t.txt", "", "", nullptr, "", {}, 1772600000},
         {"time", "t.txt", "", "",
          " filename:t.txt name:time"
          " new_value:最近访问时间:2026-03-04 05:06:40.007,最近修改时间:2026-03-04 05:07:40.000,"
          "创建时间:2026-03-04 06:06:40.999"
          " old_value:最近访问时间:2026-03-04 04:53:20.007,最近修改时间:2026-03-04 04:54:20.000,"
          "创建时间:2026-03-04 05:53:20.999",
          "", {}, 1772600800}});
    run("time of another file", {{"time_start", "t.txt", "", "", nullptr, "", {}, 1772600000},
                                 {"time", "u.txt", "", "", " filename:u.txt name:time"}});
}

TEST_F(attr_pairing_test, another_process_cannot_take_or_replace_a_changes_start)
{
    // Root changes /etc/shadow while nobody loops on a file of the same name of its own.
    const std::uint32_t root_pid = absent_pid(), nobody_pid = absent_pid();
    const auto record = [&](std::uint32_t pid, const char* name, const char* file, const char* value,
                            const char* old_value) {
        event_builder built(SETFILEATTR, "setfileattr");
        built.pid(pid).attr(name).file(file).values(value, old_value);
        return render_attr_change(built.event(), now()).text;
    };
    EXPECT_EQ(record(root_pid, "chmod_start", "shadow", "rw-r-----", "rw-------"), "");
    // From here two starts wait under the same file name, kept apart by the process that sent
    // them.
    EXPECT_EQ(record(nobody_pid, "chmod_start", "shadow", "rw-rw-rw-", "rw-r--r--"), "");
    EXPECT_TRUE(record(nobody_pid, "chmod", "shadow", "", "").ends_with(" new_value:rw-rw-rw- old_value:rw-r--r--"));
    // This second start of nobody comes while root's first still waits, and must not replace it.
    EXPECT_EQ(record(nobody_pid, "chmod_start", "shadow", "r--r--r--", "rw-rw-rw-"), "");
    EXPECT_TRUE(record(root_pid, "chmod", "shadow", "", "").ends_with(" new_value:rw-r----- old_value:rw-------"))
        << "root's line carries root's values, whatever nobody did meanwhile";
    EXPECT_TRUE(record(nobody_pid, "chmod", "shadow", "", "").ends_with(" new_value:r--r--r-- old_value:rw-rw-rw-"));

    // A fresh number has no start waiting, so the line stops after the name.
    const std::string unmatched = record(absent_pid(), "chmod", "shadow", "", "");
    EXPECT_TRUE(unmatched.ends_with(" filename:shadow name:chmod")) << "an end without its start shows no values: "
                                                                       << unmatched;
}

// Two threads of one process changing the same file: each end takes its own thread's start.
TEST_F(attr_pairing_test, each_thread_of_a_process_keeps_its_own_start)
{
    const std::uint32_t process = absent_pid(), other_thread = absent_pid();
    const auto record = [&](std::uint32_t thread, const char* name, const char* value, const char* old_value) {
        event_builder built(SETFILEATTR, "setfileattr");
        // Both threads use the same pid and file name; only tid tells the two changes apart.
        built.pid(process).with([thread](ebpf_event& e) { e.tid = thread; }).attr(name).file("f").values(value, old_value);
        return render_attr_change(built.event(), now()).text;
    };
    EXPECT_EQ(record(process, "chmod_start", "rw-r-----", "rw-------"), "");
    EXPECT_EQ(record(other_thread, "chmod_start", "rwxrwxrwx", "rw-r-----"), "");
    EXPECT_TRUE(record(process, "chmod", "", "").ends_with(" new_value:rw-r----- old_value:rw-------"));
    EXPECT_TRUE(record(other_thread, "chmod", "", "").ends_with(" new_value:rwxrwxrwx old_value:rw-r-----"));
}

// A start and an end pair when they name the same file: the same device and inode where both
// records carry them, else the same name (a call by path seen before the kernel found the file).
TEST_F(attr_pairing_test, a_start_pairs_only_with_the_end_of_the_same_file)
{
    struct file {
        const char* name;
        std::uint32_t major, minor;
        std::uint64_t inode;
    };
    // With an identity on both sides the name is ignored, so a and b on device 8:1 with inode 7
    // pair, while inode 7 on 8:2 is another file. Zeros mean the record has no identity, and then
    // the names decide.
    const struct {
        const char* what;
        file start, end;
        bool paired;
    } rows[] = {
        {"same inode, the name shown differs", {"a", 8, 1, 7}, {"b", 8, 1, 7}, true},
        {"same base name, another file", {"shadow", 8, 1, 7}, {"shadow", 8, 1, 9}, false},
        {"same inode number on another device", {"shadow", 8, 1, 7}, {"shadow", 8, 2, 7}, false},
        {"start without the file's identity: by name", {"f", 0, 0, 0}, {"f", 8, 1, 7}, true},
        {"start without the file's identity, another name", {"f", 0, 0, 0}, {"g", 8, 1, 7}, false},
    };
    const std::uint32_t pid = absent_pid();
    const auto record = [&](const char* name, const file& f, const char* value, const char* old_value) {
        event_builder built(SETFILEATTR, "setfileattr");
        built.pid(pid).attr(name).file(f.name).values(value, old_value).with([&f](ebpf_event& e) {
            e.major = f.major;
            e.minor = f.minor;
            e.finfo.inode = f.inode;
        });
        return render_attr_change(built.event(), now()).text;
    };
    for (const auto& row : rows) {
        EXPECT_EQ(record("chmod_start", row.start, "rw-r-----", "rw-------"), "") << row.what;
        const std::string line = record("chmod", row.end, "", "");
        EXPECT_EQ(line.ends_with(" new_value:rw-r----- old_value:rw-------"), row.paired) << row.what << ": " << line;
        // This second end names the start's own file and would pair if the start still waited. The
        // first end uses the start up even when the files differ.
        EXPECT_FALSE(record("chmod", row.start, "", "").ends_with(" old_value:rw-------"))
            << row.what << ": the start is gone either way";
    }
}

TEST_F(attr_pairing_test, waiting_starts_are_bounded)
{
    const std::uint32_t pid = absent_pid();
    // Each i gets a tid of its own, so no start replaces an earlier one of the same thread.
    const auto thread = [pid](std::size_t i) { return static_cast<std::uint32_t>(pid + 1 + i); };
    // Ten more than fit: starts 0 to 9 have to give way, and 10 to capacity + 9 remain.
    for (std::size_t i = 0; i < render::pending_changes::capacity + 10; ++i) {
        event_builder start(SETFILEATTR, "setfileattr");
        start.pid(pid).with([&](ebpf_event& e) { e.tid = thread(i); }).attr("chmod_start").file("f").values("rwx------", "rw-------");
        render_attr_change(start.event(), now());
    }
    EXPECT_EQ(shared_render_state().changes.size(), render::pending_changes::capacity);
    event_builder newest(SETFILEATTR, "setfileattr");
    newest.pid(pid).with([&](ebpf_event& e) { e.tid = thread(render::pending_changes::capacity + 9); }).attr("chmod").file("f");
    EXPECT_TRUE(render_attr_change(newest.event(), now()).text.ends_with(" old_value:rw-------"))
        << "the oldest starts went, not the newest";
    event_builder oldest(SETFILEATTR, "setfileattr");
    // Thread 0 sent the first start, which was pushed out, so its end gives a line without values.
    oldest.pid(pid).with([&](ebpf_event& e) { e.tid = thread(0); }).attr("chmod").file("f");
    EXPECT_TRUE(render_attr_change(oldest.event(), now()).text.ends_with(" name:chmod"));
}

TEST_F(attr_pairing_test, start_records_give_no_line_and_other_names_give_a_plain_line)
{
    // The event name decides here: these records give nothing although attribute and file are set.
    for (const char* event_name : {"setfileattr_start", "getfileattr", "removexattr_start"}) {
        event_builder record(SETFILEATTR, event_name);
        record.attr("user.a").file("/x");
        EXPECT_EQ(render_attr_change(record.event(), now()).text, "") << event_name;
    }
    const std::uint32_t pid = absent_pid();
    event_builder plain(SETFILEATTR, "setfileattr");
    // No start was sent for utime, so the record's own values are used, and the empty new value
    // leaves no field behind.
    plain.pid(pid).attr("utime").file("/x").values("", "old");
    EXPECT_EQ(render_attr_change(plain.event(), now()).text, head("succeed", "setfileattr", pid) + " filename:/x name:utime old_value:old");
}

TEST_F(attr_pairing_test, label_process_records_name_the_label_target)
{
    shared_render_state().label_target = "app1";
    // The command name must match in full: pavex-daemon2 keeps the attribute's own name.
    const struct {
        const char* comm;
        const char* name;
    } rows[] = {{"pavex-daemon", "app1"}, {"xwemb-label-manag", "app1"}, {"pavex-daemon2", "user.label"}, {"bash", "user.label"}};
    for (const auto& row : rows) {
        event_builder record(SETFILEATTR, "setfileattr");
        record.comm(row.comm).attr("user.label").file("/opt/f");
        EXPECT_NE(render_attr_change(record.event(), now()).text.find(" filename:/opt/f name:" + std::string(row.name)),
                  std::string::npos)
            << row.comm;
    }
    // With no target known, even a label process gets the attribute's own name.
    shared_render_state().label_target.clear();
    event_builder record(SETFILEATTR, "setfileattr");
    record.comm("pavex-daemon").attr("user.label").file("/opt/f");
    EXPECT_NE(render_attr_change(record.event(), now()).text.find(" name:user.label"), std::string::npos);
}

} // namespace
} // namespace vardex::agent::test
