/*
 * Runs a complete event pipeline inside each test and collects what it publishes. Records are
 * compacted, handed to a ring's sample callback and released by the end of the poll; the
 * pipeline's callback then checks each line against its fields and stores it under lock_. Tests
 * read copies of the stored lines, so they can look at them while more arrive. Teardown drains the
 * work before it destroys the pipeline, because the callbacks use members of the fixture. The last
 * two functions bypass the pipeline and call the renderers directly.
 */
#include "render_fixture.hpp"

#include "ebpf-agent/render/common_fields.hpp"
#include "ebpf-agent/render/process_lines.hpp"

#include "ebpf-agent/pipeline/compact_record.hpp"
#include "ebpf-agent/alerts/agent_log.hpp"
#include "ebpf-agent/enrich/enrichment_queues.hpp"
#include "ebpf-agent/render/correlation/render_state.hpp"
#include "ebpf-agent/pipeline/subscribed_topics.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vardex::agent::test {

using alerts::agent_log_path;
using enrich::wait_enrichment_idle;
using pipeline::compact_record;
using pipeline::event_line_batch;
using pipeline::event_pipeline;
using pipeline::ring_stage;
using pipeline::set_subscribed_topics;
using render::render_state;
using render::shared_render_state;

namespace {

// Subscribers take values from the fields: joined, they must give the text, byte for byte.
void expect_laid_out_by_fields(const libs::event_line& line)
{
    // A line without fields makes no claim about its layout and is accepted as it is.
    if (line.fields.empty())
        return;
    std::string joined;
    for (const libs::field_span& span : line.fields) {
        // The separator goes before each field but the first, so labels a and b with values 1 and
        // 2 join to "a:1 b:2" with no space at the end.
        if (!joined.empty())
            joined += ' ';
        joined += line.label(span);
        joined += ':';
        joined += line.value(span);
    }
    EXPECT_EQ(joined, line.text) << "the fields do not lay out the line";
}

} // namespace

void render_fixture::SetUp()
{
    setenv("TZ", "UTC", 1);
    tzset();
    set_time(fixed_time);
    char pattern[] = "/tmp/vardex-render-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    work_ = root_ / "work";
    std::filesystem::create_directories(root_ / "var/log/vardex/logs");
    std::filesystem::create_directories(work_);
    setenv("VARDEX_ROOT", root_.c_str(), 1);

    // Both callbacks keep a pointer to the fixture. The clock callback reads now_ at each call, so
    // set_time() takes effect without building a new pipeline.
    pipeline_ = std::make_unique<event_pipeline>(
        [this](event_line_batch& lines) {
            std::lock_guard guard(lock_);
            for (const auto& [topic, line] : lines) {
                expect_laid_out_by_fields(line);
                published_.emplace_back(topic, line.text);
                last_line_ = line;
            }
        },
        [this] { return now_; });
    // The pipeline owns the ring; this pointer is valid until TearDown resets pipeline_.
    ring_ = &pipeline_->add_ring();

    // This state is shared by the whole process and is not renewed with the pipeline, so leftovers
    // of an earlier test have to be cleared by hand.
    render_state& state = shared_render_state();
    state.changes = {};
    state.label_target.clear();
    state.acl_removal = false;
    state.commanded_paths = {};
}

void render_fixture::TearDown()
{
    // The order matters: lines still on their way are published and enrichment comes to rest while
    // the pipeline, the fixture's members and the directory under VARDEX_ROOT still exist.
    pipeline_->wait_published();
    wait_enrichment_idle();
    pipeline_.reset();
    set_subscribed_topics(TOPIC_MASK_ALL);
    unsetenv("VARDEX_ROOT");
    std::filesystem::remove_all(root_);
}

int render_fixture::handle_sample(const ebpf_event& event, ring_stage* ring)
{
    // The compacted copy lives only for this call, so the callback has to take what it needs
    // before it returns.
    std::vector<char> record = compact_record(event);
    return event_pipeline::on_sample(ring != nullptr ? ring : ring_, record.data(), record.size());
}

void render_fixture::end_poll_and_wait(ring_stage* ring)
{
    ring_stage& stage = ring != nullptr ? *ring : *ring_;
    // The poll has to be ended first, as the wait is for the lines which that hands on.
    event_pipeline::on_poll_end(&stage);
    stage.wait_published();
}

std::string render_fixture::publish_one(const ebpf_event& event)
{
    // The count taken beforehand tells a new line from older ones: with 3 lines stored, a fourth
    // is returned, while a count still at 3 gives "". If more than one arrives the check fails,
    // yet the last is still returned.
    const std::size_t before = published().size();
    handle_sample(event);
    end_poll_and_wait();
    wait_enrichment_idle();
    const auto lines = published();
    EXPECT_LE(lines.size(), before + 1) << "one record, one line at most";
    return lines.size() > before ? lines.back().second : std::string();
}

std::vector<std::pair<int, std::string>> render_fixture::published()
{
    std::lock_guard guard(lock_);
    return published_;
}

std::vector<std::pair<std::string, std::string>> render_fixture::last_fields()
{
    // The lock is held while the strings are built, since the spans are resolved against
    // last_line_, which the next published line overwrites.
    std::lock_guard guard(lock_);
    std::vector<std::pair<std::string, std::string>> fields;
    for (const libs::field_span& span : last_line_.fields)
        fields.emplace_back(last_line_.label(span), last_line_.value(span));
    return fields;
}

std::uint32_t render_fixture::absent_pid()
{
    // The counter is static and so runs on across tests: the first call gives 4194305, the next
    // 4194306.
    static std::uint32_t next = 4194305;
    return next++;
}

void render_fixture::set_time(std::time_t now)
{
    now_ = now;
}

std::string render_fixture::agent_log_text() const
{
    return read_text(agent_log_path());
}

// `pid` fills three fields because event_builder::pid() sets them alike. The stamp is always
// fixed_stamp, so the result does not fit a line rendered after the clock was moved.
std::string render_fixture::head(std::string_view status, std::string_view name, std::uint32_t pid,
                                 std::string_view exe)
{
    std::ostringstream text;
    text << "status:" << status << " timestamp:" << fixed_stamp << " event_name:" << name << " exe:" << exe
         << " pid:" << pid << " tgid:" << pid << " pgid:" << pid
         << " uid:1000 gid:1001 comm:bash sid:77 ppid:66 pcomm:sshd nodename:host1"
            " pns:4026531836 root_pns:4026531835";
    return text.str();
}

std::string read_text(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string common_fields(const ebpf_event& event, std::time_t now)
{
    libs::event_line line;
    libs::line_builder fields(line);
    render::append_common_fields(fields, event, now);
    return line.text;
}

std::string process_extras(const ebpf_event& event)
{
    libs::event_line line;
    libs::line_builder fields(line);
    render::append_process_extras(fields, event);
    // The space stands for the separator that follows the common fields in a full line, so the
    // result can be appended to them directly.
    return " " + line.text;
}

} // namespace vardex::agent::test
