// The ring path: each polling thread's lines reach the sink in record order while the
// values they carry are read on a worker, and a full worker queue costs a skipped check
// or read (counted), never a line.
#include "ebpf-agent/enrich/enrichment_queues.hpp"
#include "ebpf-agent/render/file_lines.hpp"
#include "ebpf-agent/render/correlation/render_state.hpp"

#include "event_builder.hpp"
#include "render_fixture.hpp"
#include "support/child_process.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vardex::agent::test {

using enrich::attribute_read_queue;
using enrich::bounded_work_queue;
using enrich::disk_full_queue;
using enrich::enrichment_counters;
using enrich::enrichment_counts;
using enrich::outbound_shell_queue;
using enrich::wait_enrichment_idle;
using pipeline::event_line_batch;
using pipeline::event_pipeline;
using pipeline::ring_publisher;
using pipeline::ring_stage;
using render::render_attr_change;
using vardex::test::run_program;

namespace {

constexpr const char* acl_name = "system.posix_acl_access";

// Holds every worker a queue may start on a job of its own until opened.
class held_workers {
public:
    explicit held_workers(bounded_work_queue& queue) : opened_(open_.get_future().share())
    {
        for (std::size_t i = 0; i < queue.max_workers(); ++i)
            EXPECT_TRUE(queue.try_post([this, opened = opened_] {
                ++holding_;
                opened.wait();
            }));
        while (holding_.load() != queue.max_workers())
            std::this_thread::yield();
    }
    ~held_workers() { open(); }
    void open()
    {
        if (!released_.exchange(true))
            open_.set_value();
    }

private:
    std::promise<void> open_;
    std::shared_future<void> opened_;
    std::atomic<std::size_t> holding_{0};
    std::atomic<bool> released_{false};
};

class ring_stage_test : public render_fixture {
protected:
    void SetUp() override
    {
        render_fixture::SetUp();
        // Values are read with the rights of the changing process (the records' uid 1000).
        ::chmod(root_.c_str(), 0755);
        ::chmod(work_.c_str(), 0755);
        target_ = work_ / "acl-target";
        std::ofstream(target_) << "data";
        if (run_program("getfacl", {target_.string()}) != 0)
            GTEST_SKIP() << "getfacl cannot run here";
    }
    void TearDown() override
    {
        wait_enrichment_idle();
        render_fixture::TearDown();
    }

    std::vector<std::string> lines()
    {
        std::vector<std::string> texts;
        for (const auto& [topic, line] : published())
            texts.push_back(line);
        return texts;
    }

    // Sequence numbers in the file names "/rRING/SEQ" of the published lines, per ring.
    std::map<int, std::vector<int>> sequences()
    {
        std::map<int, std::vector<int>> found;
        for (const std::string& line : lines()) {
            const std::size_t at = line.find(" filename:/r");
            if (at == std::string::npos)
                continue;
            std::size_t end = 0;
            const int ring = std::stoi(line.substr(at + 12), &end);
            found[ring].push_back(std::stoi(line.substr(at + 13 + end)));
        }
        return found;
    }

    // The ACL lines of `pid` list the file that its own setfacl command named.
    void name_target_by_command(std::uint32_t pid)
    {
        render_attr_change(event_builder(SETFILEATTR, EVENT_ATTRIBUTE_TOOL).pid(pid).command("setfacl -m u:nobody:r " + target_.string()).event(), now());
    }

    static ebpf_event acl_record(std::uint32_t pid, const std::string& file)
    {
        return event_builder(SETFILEATTR, "setfileattr_acl").pid(pid).attr(acl_name).file(file).event();
    }

    void handle(const ebpf_event& record, ring_stage* ring = nullptr)
    {
        handle_sample(record, ring);
    }

    std::filesystem::path target_;
};

TEST_F(ring_stage_test, each_ring_publishes_in_record_order_while_its_values_are_read_on_a_worker)
{
    constexpr int rings = 4;
    constexpr int records = 120;
    constexpr int per_poll = 10;
    const std::uint32_t pid = absent_pid();
    name_target_by_command(pid);
    const std::uint64_t skipped_before = enrichment_counters().attribute_reads_skipped;

    // Ring 0 is the file ring with an ACL line in every third record, each waiting for getfacl.
    // While the worker is held, the other rings must still get all their lines out.
    held_workers held(attribute_read_queue());
    std::vector<std::thread> pollers;
    std::atomic<int> others_done{0};
    for (int ring = 0; ring < rings; ++ring) {
        pollers.emplace_back([&, ring] {
            ring_stage& stage = pipeline().add_ring();
            for (int seq = 0; seq < records; ++seq) {
                const std::string file = "/r" + std::to_string(ring) + "/" + std::to_string(seq);
                if (ring == 0 && seq % 3 == 1)
                    handle(acl_record(pid, file), &stage);
                else
                    handle(event_builder(WRITEFILE, "writefile").pid(pid).file(file).event(), &stage);
                if (seq % per_poll == per_poll - 1)
                    stage.end_poll();
            }
            if (ring != 0) {
                stage.wait_published();
                ++others_done;
                return;
            }
            while (others_done.load() != rings - 1 || sequences()[0].empty())
                std::this_thread::yield();
            EXPECT_EQ(sequences()[0], std::vector<int>{0}) << "the lines behind the first ACL line wait for it";
            held.open();
            stage.wait_published();
        });
    }
    for (std::thread& poller : pollers)
        poller.join();

    std::vector<int> expected(records);
    for (int seq = 0; seq < records; ++seq)
        expected[static_cast<std::size_t>(seq)] = seq;
    const auto found = sequences();
    for (int ring = 0; ring < rings; ++ring)
        EXPECT_EQ(found.at(ring), expected) << "ring " << ring;
    int with_value = 0;
    for (const std::string& line : lines())
        if (line.find(std::string(" name:") + acl_name + " new_value:# file: ") != std::string::npos)
            ++with_value;
    EXPECT_EQ(enrichment_counters().attribute_reads_skipped, skipped_before);
    EXPECT_EQ(with_value, records / 3);
}

// A full queue: every worker held, the queue filled and then some. Each case's records
// all publish their line; the overflow is exactly the records beyond the queue's room.
TEST_F(ring_stage_test, a_full_queue_skips_the_extra_work_counts_it_and_publishes_every_line)
{
    const std::uint32_t pid = absent_pid();
    const struct {
        const char* work;
        bounded_work_queue& queue;
        std::function<ebpf_event(const std::string& file)> record;
        std::function<std::uint64_t()> skipped;
    } cases[] = {
        {"ACL read", attribute_read_queue(), [&](const std::string& file) { return acl_record(pid, file); },
         [] { return enrichment_counters().attribute_reads_skipped; }},
        {"reverse-shell check", outbound_shell_queue(),
         // Connections the kernel marked, of distinct processes: one process waits for one check.
         [&](const std::string&) {
             return event_builder(CONNECTNET, "connect_net").pid(absent_pid()).with([](ebpf_event& e) {
                 e.net_info.stdio_may_carry_shell = 1;
             }).event();
         },
         [] { return enrichment_counters().shell_checks_skipped; }},
        {"disk-full check", disk_full_queue(),
         [&](const std::string& file) {
             return event_builder(WRITEFILE, "writefile").pid(pid).file(file).with([](ebpf_event& e) {
                 e.ret = -ENOSPC;
             }).event();
         },
         [] { return enrichment_counters().disk_full_checks_skipped; }},
    };
    constexpr std::size_t extra = 37;
    int ring = 0;
    for (const auto& c : cases) {
        published_.clear();
        const std::size_t records = c.queue.capacity() + extra;
        const std::uint64_t skipped_before = c.skipped();
        testing::internal::CaptureStdout();
        {
            held_workers held(c.queue);
            for (std::size_t seq = 0; seq < records; ++seq)
                handle(c.record("/r" + std::to_string(ring) + "/" + std::to_string(seq)));
            event_pipeline::on_poll_end(&test_ring());
            EXPECT_EQ(c.skipped() - skipped_before, extra) << c.work;
        }
        end_poll_and_wait();
        wait_enrichment_idle();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(published_.size(), records) << c.work;
        ++ring;
    }
}

// A flood of marked connections by one process, or of sockets it moves onto its 0, 1 and 2,
// waits for one reverse-shell check: it cannot fill the queue that other processes' checks need.
TEST_F(ring_stage_test, one_process_waits_for_one_reverse_shell_check_however_many_records_it_makes)
{
    const std::uint32_t flooding = absent_pid(), other = absent_pid();
    const auto record = [](std::uint32_t pid, const char* name) {
        return event_builder(CONNECTNET, name).pid(pid).with([](ebpf_event& e) { e.net_info.stdio_may_carry_shell = 1; }).event();
    };
    const enrichment_counts before = enrichment_counters();
    testing::internal::CaptureStdout();
    {
        held_workers held(outbound_shell_queue());
        for (int i = 0; i < 2000; ++i)
            handle(record(flooding, i % 2 ? EVENT_CONNECT_NET : EVENT_STDIO_SOCKET));
        handle(record(other, EVENT_CONNECT_NET));
        EXPECT_EQ(enrichment_counters().shell_checks_skipped, before.shell_checks_skipped);
    }
    end_poll_and_wait();
    wait_enrichment_idle();
    testing::internal::GetCapturedStdout();
    // The holding jobs count as done too.
    EXPECT_EQ(enrichment_counters().shell_checks_done - before.shell_checks_done,
              outbound_shell_queue().max_workers() + 2)
        << "one check each";
}

// A sink that stops taking lines: the ring's publisher keeps at most its queue's worth
// and counts the rest, so the agent does not grow while the ring thread goes on.
TEST_F(ring_stage_test, a_sink_that_falls_behind_costs_counted_lines_not_memory)
{
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    std::promise<void> entered;
    std::atomic<bool> first{true};
    std::atomic<std::size_t> received{0};
    event_pipeline slow([&](event_line_batch& lines) {
        if (first.exchange(false))
            entered.set_value();
        opened.wait();
        received += lines.size();
    });
    ring_stage& ring = slow.add_ring();
    const std::uint32_t pid = absent_pid();
    auto record = [pid](std::size_t seq) {
        return event_builder(WRITEFILE, "writefile").pid(pid).file("/q/" + std::to_string(seq)).event();
    };

    handle_sample(record(0), &ring);
    ring.end_poll();
    entered.get_future().wait();
    constexpr std::size_t extra = 100;
    for (std::size_t seq = 1; seq <= ring_publisher::queue_capacity + extra; ++seq)
        handle_sample(record(seq), &ring);
    ring.end_poll();
    EXPECT_EQ(slow.publisher_dropped_lines(), extra);

    open.set_value();
    ring.wait_published();
    EXPECT_EQ(received.load(), 1 + ring_publisher::queue_capacity);
}

} // namespace
} // namespace vardex::agent::test
