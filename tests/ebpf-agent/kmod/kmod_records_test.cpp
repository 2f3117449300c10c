#include "ebpf-agent/kmod/kmod_record.hpp"
#include "ebpf-agent/kmod/kmod_ringbuf.hpp"
#include "kmod_test_support.hpp"
#include "tools/kmod_standin_device.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using kmod_test::publication;
using kmod_test::run_standin;
using vardex::agent::kmod::handle_kmod_record;
using vardex::agent::kmod::kmod_record_handler;
using vardex::agent::kmod::kmod_ringbuf_attach;
using vardex::agent::kmod::kmod_ringbuf_detach;
using vardex::agent::kmod::kmod_ringbuf_poll;
using vardex::tools::kmod_standin_device;

class kmod_records : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(run_standin({"create"}), 0);
        ASSERT_EQ(kmod_ringbuf_attach(), 0);
    }

    void TearDown() override { kmod_ringbuf_detach(); }

    // Opens the ring in-process for positions and hand-made records; only while no
    // stand-in process runs, since it holds the producers' lock.
    std::unique_ptr<kmod_standin_device> device() const
    {
        return std::make_unique<kmod_standin_device>(root.device_path());
    }

    kmod_test::temporary_root root;
    kmod_test::publication_recorder recorder;
};

struct poll_step {
    // Empty means poll again with nothing new written.
    std::vector<std::string> standin_commands;
    std::vector<publication> expected;
};

struct delivery_case {
    const char* name;
    std::vector<poll_step> steps;
};

TEST_F(kmod_records, each_poll_publishes_what_is_committed_and_consumes_the_rest)
{
    const std::string long_text(300, 'L');
    // 0x10000000 is bit 28, just above the low 28 bits, so what remains is 0 and the record is
    // treated like topic 0; 0x0FFFFFFF lies wholly inside and is passed on unchanged. In the busy
    // case the first poll publishes "before", the second nothing, and after the commit the third
    // delivers "pending" and "after" in ring order.
    const delivery_case cases[] = {
        {"topic 8 with a one-character text", {{{"append", "8", "x"}, {{8, "x"}}}}},
        {"one wait takes every committed record, in order",
         {{{"append", "8", "a", "append", "16", "b", "append", "1024", long_text}, {{8, "a"}, {16, "b"}, {1024, long_text}}}}},
        {"topic 0 is consumed, not published", {{{"append", "0", "control", "append", "8", "after"}, {{8, "after"}}}}},
        {"only bits above the low 28 count as no topic",
         {{{"append", "0x10000000", "high", "append", "8", "after"}, {{8, "after"}}}}},
        {"several topic bits are passed on as they are", {{{"append", "0x0FFFFFFF", "all"}, {{0x0FFFFFFF, "all"}}}}},
        {"empty text is consumed, not published", {{{"append", "8", "", "append", "8", "after"}, {{8, "after"}}}}},
        {"discarded record is skipped",
         {{{"reserve", "8", "dropped", "discard", "append", "8", "kept"}, {{8, "kept"}}}}},
        {"busy record holds the pass until committed",
         {{{"append", "8", "before", "reserve", "8", "pending", "append", "8", "after"}, {{8, "before"}}},
          {{}, {}},
          {{"commit"}, {{8, "pending"}, {8, "after"}}}}},
    };
    for (const delivery_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The attachment from SetUp is kept across cases, so this has to reset the ring in place
        // for the next poll to see its records.
        ASSERT_EQ(run_standin({"create"}), 0);
        for (const poll_step& step : c.steps) {
            if (!step.standin_commands.empty()) {
                ASSERT_EQ(run_standin(step.standin_commands), 0);
            }
            ASSERT_EQ(kmod_ringbuf_poll(handle_kmod_record, recorder.context()), 0);
            EXPECT_EQ(recorder.take(), step.expected);
        }
        const auto ring = device();
        // Equal positions show that records which were not published were consumed as well. The
        // ring object goes away with the iteration, before the next create needs the lock.
        EXPECT_EQ(ring->consumer_position(), ring->producer_position());
    }
}

TEST_F(kmod_records, record_wrapping_past_the_ring_end_is_delivered_whole)
{
    ASSERT_EQ(run_standin({"wrap"}), 0);
    ASSERT_EQ(kmod_ringbuf_poll(handle_kmod_record, recorder.context()), 0);
    EXPECT_TRUE(recorder.take().empty());
    const std::uint64_t ring_size = device()->ring_size();
    // The filler leaves 8 bytes, the size of a record header, before the end. The next record's
    // payload therefore lies wholly past it and must be read on through the doubled mapping.
    ASSERT_EQ(device()->consumer_position(), ring_size - 8);

    const std::string text = "wrapped:" + std::string(200, 'w') + ":end";
    ASSERT_EQ(run_standin({"append", "8", text}), 0);
    ASSERT_EQ(kmod_ringbuf_poll(handle_kmod_record, recorder.context()), 0);
    const std::vector<publication> expected{{8, text}};
    EXPECT_EQ(recorder.take(), expected);
    const auto ring = device();
    EXPECT_EQ(ring->consumer_position(), ring->producer_position());
}

TEST_F(kmod_records, text_without_terminator_ends_at_the_payload_end)
{
    const std::int32_t topic = 8;
    // Four topic bytes plus "abc" make 7 bytes with no NUL, so only the record's length can tell
    // the handler where the text ends.
    std::string payload(sizeof topic, '\0');
    std::memcpy(payload.data(), &topic, sizeof topic);
    payload += "abc";
    device()->append_payload(payload);
    ASSERT_EQ(kmod_ringbuf_poll(handle_kmod_record, recorder.context()), 0);
    const std::vector<publication> expected{{8, "abc"}};
    EXPECT_EQ(recorder.take(), expected);
}

struct corrupt_case {
    const char* name;
    std::vector<std::string> standin_commands;
    int expected_result;
    // Where the consumer position must stand after the failed poll.
    std::uint64_t expected_consumer;
};

TEST_F(kmod_records, malformed_record_ends_consumption_with_an_error_code)
{
    const std::uint64_t ring_size = device()->ring_size();
    // The first record ("before") takes 24 bytes; a length one byte beyond what the
    // doubled mapping holds from there on must be refused, not read.
    const std::uint64_t past_mapping = 2 * ring_size - 24 - 8 + 1;
    // The short record is refused by the handler but still consumed: 24 bytes for "before" plus 16
    // for its 8-byte header and padded topic give 40. With a bad length the start of the next
    // record is unknown, so the position stays at 24.
    const corrupt_case cases[] = {
        {"payload of only the 4-byte topic", {"short", "8", "append", "8", "after"}, -EINVAL, 24 + 16},
        {"length running one byte past the mapped data", {"bad-length", std::to_string(past_mapping)}, -EBADMSG, 24},
        {"largest length word", {"bad-length", "0x3FFFFFFF"}, -EBADMSG, 24},
    };
    for (const corrupt_case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run_standin({"create", "append", "8", "before"}), 0);
        ASSERT_EQ(run_standin(c.standin_commands), 0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(kmod_ringbuf_poll(handle_kmod_record, recorder.context()), c.expected_result);
        testing::internal::GetCapturedStdout();
        const std::vector<publication> expected{{8, "before"}};
        EXPECT_EQ(recorder.take(), expected);
        EXPECT_EQ(device()->consumer_position(), c.expected_consumer);
    }
}

TEST(kmod_record_handler, refuses_missing_or_too_short_payloads)
{
    // Topic 8 in little-endian order, then the text "x". A size of 4 covers the topic alone and is
    // refused; 5 is the smallest accepted. That last call also shows that a null context is
    // tolerated.
    const char payload[8] = {8, 0, 0, 0, 'x', 0, 0, 0};
    EXPECT_EQ(handle_kmod_record(nullptr, nullptr, 8), -22);
    EXPECT_EQ(handle_kmod_record(nullptr, payload, 0), -22);
    EXPECT_EQ(handle_kmod_record(nullptr, payload, 4), -22);
    EXPECT_EQ(handle_kmod_record(nullptr, payload, 5), 0);
}

} // namespace
