#include "grpc_comm/subscriber_outbox.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>

namespace {

using data_comm::shared_text;
using data_comm::subscriber_outbox;
using push_result = subscriber_outbox::push_result;
using namespace std::chrono_literals;

shared_text text(const std::string& value)
{
    return std::make_shared<const std::string>(value);
}

TEST(subscriber_outbox, a_full_outbox_that_nobody_drains_reports_the_subscriber_stalled)
{
    subscriber_outbox outbox(10, 20ms);
    EXPECT_EQ(outbox.push(text("12345")), push_result::queued);
    EXPECT_EQ(outbox.push(text("67890")), push_result::queued);
    EXPECT_EQ(outbox.push(text("x")), push_result::stalled);

    std::deque<shared_text> batch;
    outbox.take(batch, subscriber_outbox::clock::now());
    ASSERT_EQ(batch.size(), 2u) << "nothing was lost or reordered before the cut";
    EXPECT_EQ(*batch[0], "12345");
    EXPECT_EQ(*batch[1], "67890");
}

TEST(subscriber_outbox, a_writer_taking_lines_makes_room_for_a_waiting_publication)
{
    subscriber_outbox outbox(10, 10s);
    EXPECT_EQ(outbox.push(text("0123456789")), push_result::queued);
    std::thread writer([&] {
        std::deque<shared_text> batch;
        outbox.take(batch, subscriber_outbox::clock::now() + 10s);
        outbox.note_written();
    });
    EXPECT_EQ(outbox.push(text("next")), push_result::queued);
    writer.join();
}

TEST(subscriber_outbox, closing_refuses_pushes_but_keeps_what_is_queued)
{
    subscriber_outbox outbox(1 << 20, 1s);
    EXPECT_EQ(outbox.push(text("kept")), push_result::queued);
    outbox.close();
    EXPECT_TRUE(outbox.closed());
    EXPECT_EQ(outbox.push(text("refused")), push_result::closed);

    std::deque<shared_text> batch;
    outbox.take(batch, subscriber_outbox::clock::now() + 1s);
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(*batch[0], "kept");
    batch.clear();
    outbox.take(batch, subscriber_outbox::clock::now() + 10s);
    EXPECT_TRUE(batch.empty()) << "a closed, empty outbox returns at once";
}

TEST(subscriber_outbox, a_large_line_is_queued_into_an_empty_outbox)
{
    subscriber_outbox outbox(4, 1s);
    EXPECT_EQ(outbox.push(text("longer than the capacity")), push_result::queued);
}

} // namespace
