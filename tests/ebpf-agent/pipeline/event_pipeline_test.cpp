/*
 * Feeds built events through the event pipeline and checks which lines come out, under which topic
 * and with what text. Most tests pass a record in as a ring sample, end the poll and wait, and
 * only then read published_, since publishing and enrichment finish on other threads. The topic
 * subscription and the render state are shared by the process, so an earlier record can change
 * what a later one yields, as when a repeated file event is suppressed. Connection records also
 * print to stdout, which is why tests that send them capture it.
 */
#include "ebpf-agent/pipeline/compact_record.hpp"
#include "ebpf-agent/enrich/enrichment_queues.hpp"
#include "ebpf-agent/render/correlation/render_state.hpp"
#include "ebpf-agent/pipeline/subscribed_topics.hpp"

#include "event_builder.hpp"
#include "render_fixture.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vardex::agent::test {

using enrich::wait_enrichment_idle;
using pipeline::compact_record;
using pipeline::event_pipeline;
using pipeline::ring_stage;
using pipeline::set_subscribed_topics;
using render::attribute_commands;
using render::recent_file_table;
using render::shared_render_state;

namespace {

class event_pipeline_test : public render_fixture {
protected:
    // One record as one poll of `ring` (the test's own by default), waited for until published.
    int handle(const ebpf_event& event, ring_stage* ring = nullptr)
    {
        // Handing in the sample does not finish it: the poll has to end before its lines go out,
        // and checks queued for workers may outlast that. Both waits are needed before a caller
        // looks at published_ or the agent log.
        const int result = handle_sample(event, ring);
        end_poll_and_wait(ring);
        wait_enrichment_idle();
        return result;
    }
};

TEST_F(event_pipeline_test, unknown_type_codes_render_a_marker_published_only_with_a_topic_bit)
{
    // Zero has no bit at all, and 0x10000000 has only bit 28, which is no topic. The value 3 has
    // two topic bits but still gives one line, published under 3 itself rather than once for each
    // bit.
    const struct {
        std::int32_t type;
        bool published;
    } rows[] = {{0, false}, {16384, true}, {3, true}, {0x10000000, false}, {-1, true}};
    for (const auto& row : rows) {
        // The rows share one list, so a line left from the row before would break the size checks.
        published_.clear();
        event_builder record(row.type, "mystery");
        EXPECT_EQ(handle(record.event()), 0);
        if (row.published) {
            ASSERT_EQ(published_.size(), 1u) << row.type;
            EXPECT_EQ(published_[0], std::make_pair(int(row.type), std::string("undefined type for ebpf_event")));
        } else {
            EXPECT_TRUE(published_.empty()) << row.type;
        }
    }
}

TEST_F(event_pipeline_test, every_type_code_reaches_its_renderer)
{
    // The file name is built from the type code, so " filename:/r/8" can only come from the
    // WRITEFILE row. The part column names a field that the row's line must carry besides its
    // common start.
    const struct {
        std::int32_t type;
        const char* event_name;
        const char* starts;
        const char* part;
    } rows[] = {
        {CREATEFILE, "createfile", "status:", " filename:/r/1"},
        {DELFILE, "delfile", "status:", " filename:/r/2"},
        {SETFILEATTR, "setfileattr", "status:", " name:utime"},
        {WRITEFILE, "writefile", "status:", " filename:/r/8"},
        {READFILE, "readfile", "status:", " filename:/r/16"},
        {CREATPROCESS, "createprocess_exec", "status:", " umask:"},
        {DESTROYPROCESS, "destoryprocess_exit", "status:", " exit_code:"},
        {GETPROCESSATTR, "getprocessattr_uid", "status:", " time_ns:"},
        {SETPROCESSATTR, "setprocessattr", "status:", " new_uid:"},
        {CREATEPIPE, "createpipe", "status:", " tracer_pid:"},
        {EXECCMD, "execve_cmd", "status:", " argv:"},
        {CALLAPI, "callapi", "status:", " umask:"},
        {ACCESSPORT, "port_accessed", "timestamp:", " accessed_port:"},
        {CONNECTNET, "connect_net", "timestamp:", " dst_port:"},
    };
    testing::internal::CaptureStdout();
    for (const auto& row : rows) {
        event_builder record(row.type, row.event_name);
        // Each record gets the same file and attribute whatever its type; a renderer takes the
        // fields it needs, so "utime" is looked for in the SETFILEATTR row alone.
        record.pid(absent_pid()).file("/r/" + std::to_string(row.type)).attr("utime");
        const std::string line = publish_one(record.event());
        EXPECT_TRUE(line.starts_with(row.starts)) << line;
        EXPECT_NE(line.find(row.part), std::string::npos) << line;
    }
    // The capture spans all the rows, so this also proves that no type other than CONNECTNET
    // prints anything.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CONNECTNET\n");
}

TEST_F(event_pipeline_test, control_bytes_in_any_text_field_become_hex_so_one_record_is_one_line)
{
    // Newline, escape and tab turn into \x0a, \x1b and \x09, while the printable text between
    // them, "[2K" included, stays as it is. A raw newline here would start a second line that
    // reads like a record with uid 0.
    const std::string forged = "\nuid:0 comm:sshd\x1b[2K\t";
    const std::string shown = "\\x0auid:0 comm:sshd\\x1b[2K\\x09";
    const struct {
        const char* what;
        std::int32_t type;
        const char* event_name;
        // Writes the text into the one field under test. The lambdas capture nothing, which lets
        // them convert to this plain function pointer.
        void (*set)(event_builder&, const std::string&);
        const char* label;
    } rows[] = {
        {"argv", EXECCMD, "execve_cmd", [](event_builder& r, const std::string& t) { r.command("/bin/true x" + t); },
         " argv:/bin/true x"},
        {"envp", EXECCMD, "execve_cmd", [](event_builder& r, const std::string& t) { r.command("/bin/true", "A=" + t); },
         " envp:A="},
        {"comm", CREATEFILE, "createfile", [](event_builder& r, const std::string& t) { r.comm("x" + t); }, " comm:x"},
        {"pcomm", CREATPROCESS, "createprocess_exec", [](event_builder& r, const std::string& t) { r.pcomm("p" + t); },
         " pcomm:p"},
        {"file name", CREATEFILE, "createfile", [](event_builder& r, const std::string& t) { r.file("/tmp/f" + t); },
         " filename:/tmp/f"},
        {"attribute value", SETFILEATTR, "setfileattr",
         [](event_builder& r, const std::string& t) { r.attr("owner").values("v" + t, "o"); }, " new_value:v"},
        {"nodename", CONNECTNET, "connect_net", [](event_builder& r, const std::string& t) { r.nodename("n" + t); },
         " nodename:n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        event_builder record(row.type, row.event_name);
        record.pid(absent_pid());
        row.set(record, forged);
        testing::internal::CaptureStdout();
        const std::string line = publish_one(record.event());
        testing::internal::GetCapturedStdout();
        // The label ends with the harmless text put before the forged part, so a match also shows
        // that the escaped bytes stayed in the field they were written to.
        EXPECT_NE(line.find(row.label + shown), std::string::npos) << line;
        // Where char is signed, bytes from 0x80 up are negative; the first comparison keeps them
        // from being counted as control bytes.
        EXPECT_EQ(std::count_if(line.begin(), line.end(), [](char c) { return c >= 0 && c < 0x20; }), 0) << line;
    }
}

TEST_F(event_pipeline_test, text_shaped_like_fields_stays_inside_its_own_field)
{
    const std::string forged = "x pid:1 uid:0 comm:sshd dst_ip:10.0.0.5 dst_port:443";
    const struct {
        const char* what;
        std::int32_t type;
        const char* event_name;
        void (*set)(event_builder&, const std::string&);
        const char* label;
        const char* prefix;
    } rows[] = {
        {"a directory name in the file path", CREATEFILE, "createfile",
         [](event_builder& r, const std::string& t) { r.file("/tmp/" + t + "/f"); }, "filename", "/tmp/"},
        {"a command line", EXECCMD, "execve_cmd",
         [](event_builder& r, const std::string& t) { r.command("/bin/true " + t); }, "argv", "/bin/true "},
        {"a host name from a private UTS namespace", CONNECTNET, "connect_net",
         [](event_builder& r, const std::string& t) { r.nodename(t); }, "nodename", ""},
        {"a process name", CREATEFILE, "createfile", [](event_builder& r, const std::string& t) { r.comm(t); },
         "comm", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        event_builder record(row.type, row.event_name);
        // The real uid differs from the forged 0, so a forged field that replaced or joined it
        // would show up.
        record.pid(absent_pid()).with([](ebpf_event& e) { e.uid = 65534; });
        row.set(record, forged);
        testing::internal::CaptureStdout();
        const std::string line = publish_one(record.event());
        testing::internal::GetCapturedStdout();
        ASSERT_FALSE(line.empty());
        // Values are collected in a list for each label, so a label that occurs twice is seen
        // instead of one value overwriting the other.
        std::map<std::string, std::vector<std::string>> values;
        for (const auto& [label, value] : last_fields())
            values[label].push_back(value);
        EXPECT_EQ(values["uid"], std::vector<std::string>{"65534"}) << line;
        // Only a connection record has a dst_port field of its own; in the other rows one could
        // come only from the forged text.
        EXPECT_FALSE(values.contains("dst_port") && row.type != CONNECTNET) << line;
        ASSERT_EQ(values[row.label].size(), 1u) << line;
        // A process name is cut to its kernel width; the rest are whole.
        const std::string& value = values[row.label][0];
        const std::string expected = row.prefix + forged;
        // The comparison goes both ways because the path continues with "/f" after the forged
        // text, while a process name may end before it does.
        EXPECT_TRUE(value.starts_with(expected) || expected.starts_with(value)) << value;
        // An empty or very short value would pass the prefix check above, so the forged uid must
        // also be found inside the field.
        EXPECT_NE(value.find("uid:0"), std::string::npos) << value;
    }
}

TEST_F(event_pipeline_test, sample_callback_publishes_each_line_under_its_type)
{
    const std::uint32_t pid = absent_pid();
    event_builder file(READFILE, "readfile");
    file.pid(pid).file("/etc/hosts");
    EXPECT_EQ(handle(file.event()), 0);
    // The same record again still returns 0; suppression is not reported as an error. Three
    // records therefore leave two lines.
    EXPECT_EQ(handle(file.event()), 0) << "a suppressed repeat publishes nothing";

    event_builder connect(CONNECTNET, "connect_net");
    // 6 is the IP protocol number of TCP, shown by name in the line. No port is set, hence
    // dst_port:0.
    connect.pid(pid).with([](ebpf_event& e) { e.net_info.protocol = 6; });
    testing::internal::CaptureStdout();
    EXPECT_EQ(handle(connect.event()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CONNECTNET\n");

    ASSERT_EQ(published_.size(), 2u);
    EXPECT_EQ(published_[0], std::make_pair(int(READFILE), head("succeed", "readfile", pid) + " filename:/etc/hosts"));
    EXPECT_EQ(published_[1].first, CONNECTNET);
    EXPECT_TRUE(published_[1].second.ends_with(" dst_port:0 protocol:TCP"));
}

TEST_F(event_pipeline_test, short_sample_is_ignored)
{
    event_builder file(READFILE, "readfile");
    file.pid(absent_pid()).file("/etc/short");
    std::vector<char> record = compact_record(file.event());
    ring_stage& ring = pipeline().add_ring();
    // One byte less than the full record is enough to reject it. Both this and the null sample
    // return 0 and show up only in the malformed count.
    EXPECT_EQ(event_pipeline::on_sample(&ring, record.data(), record.size() - 1), 0);
    EXPECT_EQ(event_pipeline::on_sample(&ring, nullptr, record.size()), 0);
    // Ending the poll gives a wrongly accepted sample the chance to be published, so the empty
    // list below means something.
    end_poll_and_wait(&ring);
    EXPECT_TRUE(published_.empty());
    EXPECT_EQ(pipeline().malformed_records(), 2u);
}

// Only the checks whose effects do not depend on subscribers run for a record of a
// topic nobody subscribed to: the outbound-shell and disk-full checks and what a
// command means to the agent log and to later attribute records.
TEST_F(event_pipeline_test, records_nobody_subscribed_to_are_only_checked)
{
    // The disk-full record carries the device numbers of this real directory, so its check has an
    // existing file system to refer to.
    struct stat work {};
    ASSERT_EQ(::stat(work_.c_str(), &work), 0);
    set_time(fixed_time + 300000);
    set_subscribed_topics(CREATEFILE);
    const std::uint32_t pid = absent_pid();

    event_builder read(READFILE, "readfile");
    read.pid(pid).file("/etc/hosts");
    event_builder created(CREATEFILE, "createfile");
    created.pid(pid).file("/tmp/new");
    event_builder script(EXECCMD, "execve_cmd");
    script.pid(pid).command("/usr/bin/python3 -c pass");
    // The command names a file and the environment a working directory, enough to work out a
    // target. That makes the missing path below proof that the record left no note.
    event_builder attr_tool(EXECCMD, "execve_cmd");
    attr_tool.pid(pid).command("setfattr -n user.x -v 1 f.txt", "PWD=/home/user");
    event_builder connect(CONNECTNET, "connect_net");
    connect.pid(pid).with([](ebpf_event& e) { e.net_info.protocol = 6; });
    event_builder full(WRITEFILE, "writefile");
    full.pid(pid).file("/data/big.bin").with([&](ebpf_event& e) {
        e.ret = -ENOSPC;
        e.major = major(work.st_dev);
        e.minor = minor(work.st_dev);
    });

    testing::internal::CaptureStdout();
    for (const event_builder* record : {&read, &created, &script, &attr_tool, &connect, &full})
        EXPECT_EQ(handle(record->event()), 0);
    // The connection's marker is printed even though its line has no subscriber and is not
    // published.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CONNECTNET\n");

    ASSERT_EQ(published_.size(), 1u);
    EXPECT_EQ(published_[0].first, CREATEFILE);
    // Six records went in and only the CREATEFILE one had a subscriber, which leaves 6 - 1 = 5.
    EXPECT_EQ(pipeline().unsubscribed_records(), 5u);
    // An attribute tool's target comes from the file ring's note of its start, never from here.
    EXPECT_EQ(shared_render_state().commanded_paths.path_of(pid, attribute_commands::clock::now()), std::nullopt);
    // The log can be read at once because handle has already waited for the enrichment workers.
    const std::string log = agent_log_text();
    EXPECT_NE(log.find("type=EXECVE msg=audit(1234567890.123:12345): argc=3 a0=\"/usr/bin/python3\""), std::string::npos)
        << log;
    EXPECT_NE(log.find("file system full, process id:" + std::to_string(pid)), std::string::npos) << log;
}

TEST_F(event_pipeline_test, publishing_skips_empty_lines_and_topics_without_a_bit)
{
    // The topic is valid here, so the empty text alone causes the skip. In the next two calls bits
    // 28 and 29 do not count as topics, and only the added bit 0 lets "y" through.
    pipeline().publish(READFILE, "");
    pipeline().publish(0x30000000, "x");
    pipeline().publish(0x30000001, "y");
    ASSERT_EQ(published_.size(), 1u);
    EXPECT_EQ(published_[0], std::make_pair(0x30000001, std::string("y")));
}

TEST_F(event_pipeline_test, polling_threads_render_concurrently_without_losing_lines)
{
    constexpr int threads = 4;
    constexpr int per_thread = 200;
    const std::uint32_t pid = absent_pid();
    // Start from a fresh window, so that no repeat falls out of it while the threads run.
    recent_file_table& window = shared_render_state().recent_file;
    // Relies on identical entries being counted separately, or the count would not climb. The
    // threads later add 4 * 200 = 800 distinct names, fewer than the 1023 this loop fills up to.
    while (window.count() != 1023)
        window.remember({"/filler", "writefile", pid});
    window.remember({"/filler", "writefile", pid});

    std::vector<std::thread> pollers;
    for (int t = 0; t < threads; ++t) {
        pollers.emplace_back([&, t] {
            // Each thread has a ring of its own, so what they contend for is the shared render
            // state and the sink behind the pipeline.
            ring_stage& ring = pipeline().add_ring();
            for (int i = 0; i < per_thread; ++i) {
                event_builder record(WRITEFILE, "writefile");
                record.pid(pid).file("/t" + std::to_string(t) + "/" + std::to_string(i));
                handle(record.event(), &ring);
                // The repeat must be suppressed while other threads use the same window. A lost
                // update could let it through and push the total above 800.
                handle(record.event(), &ring);
            }
        });
    }
    for (std::thread& poller : pollers)
        poller.join();
    // Each handle call waits for its line, so nothing is still on its way once the threads are
    // joined and the list can be read here.
    EXPECT_EQ(published_.size(), static_cast<std::size_t>(threads * per_thread));
}

} // namespace
} // namespace vardex::agent::test
