/*
 * Runs the polling loop on a ring filled by separate processes and checks two ways it ends: a stop
 * request gives 0, a failing poll gives the poll's own code. In the live test the loop has its own
 * thread while the test thread starts producers and watches the recorder's count.
 */
#include "ebpf-agent/kmod/kmod_loop.hpp"
#include "ebpf-agent/kmod/kmod_ringbuf.hpp"
#include "kmod_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using vardex::agent::kmod::kmod_ringbuf_attach;
using vardex::agent::kmod::kmod_ringbuf_detach;
using vardex::agent::kmod::run_kmod_loop;

namespace {

using kmod_test::publication;
using kmod_test::run_standin;

class kmod_loop : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(run_standin({"create"}), 0);
        ASSERT_EQ(kmod_ringbuf_attach(), 0);
    }

    void TearDown() override { kmod_ringbuf_detach(); }

    // As a member, the root exists before SetUp creates the device and is removed only after
    // TearDown has detached.
    kmod_test::temporary_root root;
    kmod_test::publication_recorder recorder;
};

// Generous bound for a slow, shared CI machine; it only keeps a broken loop from
// hanging the run, it measures nothing.
constexpr auto give_up_after = std::chrono::seconds(60);

TEST_F(kmod_loop, relays_a_live_producer_and_ends_on_stop)
{
    std::atomic<bool> stop{false};
    auto loop = std::async(std::launch::async, [this, &stop] { return run_kmod_loop(stop, recorder.publisher()); });

    // Separate producer processes, some records busy across a process boundary.
    std::vector<publication> expected;
    for (int batch = 0; batch < 5; ++batch) {
        std::vector<std::string> commands;
        const std::string held = "held-" + std::to_string(batch);
        // The held record is reserved before the 40 others and committed by a second process. The
        // loop cannot pass a busy record, so it comes first among the batch's 41, giving 205 in
        // all.
        commands.insert(commands.end(), {"reserve", "8", held});
        for (int i = 0; i < 40; ++i) {
            const std::string text = "record-" + std::to_string(batch) + "-" + std::to_string(i);
            commands.insert(commands.end(), {"append", "8", text});
        }
        ASSERT_EQ(run_standin(commands), 0);
        ASSERT_EQ(run_standin({"commit"}), 0);
        expected.emplace_back(8, held);
        for (int i = 0; i < 40; ++i)
            expected.emplace_back(8, "record-" + std::to_string(batch) + "-" + std::to_string(i));
    }
    const auto deadline = std::chrono::steady_clock::now() + give_up_after;
    while (recorder.count() < expected.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // With nothing left to consume, the loop waits; a stop request must end it.
    stop = true;
    // Waiting with a bound first means get() cannot block on a loop that ignores the stop.
    ASSERT_EQ(loop.wait_for(give_up_after), std::future_status::ready);
    EXPECT_EQ(loop.get(), 0);
    EXPECT_EQ(recorder.take(), expected);
}

TEST_F(kmod_loop, ends_on_a_failing_poll_and_reports_its_code)
{
    // "before" is published, the short record fails the poll, and "never" behind it stays
    // undelivered.
    ASSERT_EQ(run_standin({"append", "8", "before", "short", "8", "append", "8", "never"}), 0);
    // Never set, so only the failing poll can end the loop.
    const std::atomic<bool> stop{false};
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_kmod_loop(stop, recorder.publisher()), -22);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Vardex_ringbuf_poll failed, r:-22\n");
    const std::vector<publication> expected{{8, "before"}};
    EXPECT_EQ(recorder.take(), expected);
}

} // namespace
