/*
 * Gives each test a fixed clock in UTC, a directory tree of its own and an emptied shared render
 * state, then feeds records to handle_ebpf_sample. The environment, the clock and the render state
 * belong to the whole process, so tests using this fixture cannot run side by side in one process.
 * Log text is read back through agent_log_path(), and head() supplies the expected start of a
 * line.
 */
#include "render_fixture.hpp"

#include "ebpf-agent/pipeline/compact_record.hpp"
#include "ebpf-agent/alerts/agent_log.hpp"
#include "ebpf-agent/pipeline/render_event.hpp"
#include "ebpf-agent/render/correlation/render_state.hpp"
#include "ebpf-agent/pipeline/subscribed_topics.hpp"
#include "ebpf-agent/text/wall_clock.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vardex::agent::test {

void render_fixture::SetUp()
{
    setenv("TZ", "UTC", 1);
    tzset();
    set_time(fixed_time);
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vardex-render-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    work_ = root_ / "work";
    std::filesystem::create_directories(root_ / "var/log/vardex/logs");
    std::filesystem::create_directories(work_);
    setenv("VARDEX_ROOT", root_.c_str(), 1);

    // The state outlives a single test, so a value left pending by one would otherwise be paired
    // with a record of the next.
    render_state& state = shared_render_state();
    state.pending_path.clear();
    state.pending_new.clear();
    state.pending_old.clear();
    state.label_target.clear();
    state.acl_removal = false;
    state.commanded_paths = {};
}

void render_fixture::TearDown()
{
    set_subscribed_topics(TOPIC_MASK_ALL);
    set_wall_clock({});
    unsetenv("VARDEX_ROOT");
    std::filesystem::remove_all(root_);
}

int render_fixture::handle_sample(const ebpf_event& event)
{
    std::vector<char> record = compact_record(event);
    return handle_ebpf_sample(nullptr, record.data(), record.size());
}

std::uint32_t render_fixture::absent_pid()
{
    static std::uint32_t next = 4194305;
    return next++;
}

void render_fixture::set_time(std::time_t now)
{
    // The time is captured by value, so the clock stands still until the next call.
    set_wall_clock([now] { return now; });
}

std::string render_fixture::agent_log_text() const
{
    return read_text(agent_log_path());
}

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

// A file that cannot be opened gives "", the same as an empty one.
std::string read_text(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace vardex::agent::test
