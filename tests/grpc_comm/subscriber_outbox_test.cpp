/*
 * Pins down how a queue with a size limit treats lines it cannot hold, how it numbers them and
 * what closing does. The tests run on one thread: they push lines, move the queued items into a
 * batch with take, then compare text, sequence numbers and loss counts. Drops are told at the
 * place where they happened, so the order of pushes and takes decides what a check sees.
 */
#include "grpc_comm/subscriber_outbox.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>

namespace {

using data_comm::shared_line;
using data_comm::subscriber_outbox;
using push_result = subscriber_outbox::push_result;
using namespace std::chrono_literals;

shared_line text(const std::string& value)
{
    return data_comm::make_shared_line(value);
}

TEST(subscriber_outbox, a_full_outbox_drops_new_lines_at_once_and_announces_them_after_the_queued_ones)
{
    // Two lines of five bytes fill the capacity of 10 exactly, so the one-byte line after them is
    // the first without room.
    subscriber_outbox outbox(10);
    EXPECT_EQ(outbox.push(text("12345")), push_result::queued);
    EXPECT_EQ(outbox.push(text("67890")), push_result::queued);
    EXPECT_EQ(outbox.push(text("x")), push_result::dropped) << "a publication never waits for room";
    EXPECT_EQ(outbox.push(text("y")), push_result::dropped);
    EXPECT_EQ(outbox.take_dropped(), 0u) << "announced only once what came before is taken";

    std::deque<subscriber_outbox::item> batch;
    outbox.take(batch, subscriber_outbox::clock::now());
    ASSERT_EQ(batch.size(), 2u) << "nothing queued was lost or reordered";
    EXPECT_EQ(batch[0].line->text, "12345");
    EXPECT_EQ(batch[1].line->text, "67890");
    EXPECT_EQ(batch[1].lost_before, 0u);
    EXPECT_EQ(batch[0].seq, 1u);
    EXPECT_EQ(batch[1].seq, 2u);

    // The queue is empty again, so this line of 13 bytes goes in despite the capacity of 10 and
    // leaves no room for the next.
    EXPECT_EQ(outbox.push(text("after the gap")), push_result::queued);
    EXPECT_EQ(outbox.push(text("z")), push_result::dropped);
    batch.clear();
    outbox.take(batch, subscriber_outbox::clock::now());
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].lost_before, 2u) << "the gap is marked where it is";
    // 12345 and 67890 took 1 and 2, the dropped x and y took 3 and 4.
    EXPECT_EQ(batch[0].seq, 5u) << "dropped lines use up their numbers, so the numbers show the gap";
    EXPECT_EQ(outbox.take_dropped(), 1u) << "a gap at the end is told once the queue is empty";
    EXPECT_EQ(outbox.take_dropped(), 0u) << "each drop is told once";
    // x, y and z: the total keeps counting what take_dropped has already handed out.
    EXPECT_EQ(outbox.dropped_total(), 3u);
}

TEST(subscriber_outbox, the_servers_own_messages_are_not_numbered)
{
    subscriber_outbox outbox(1 << 20);
    outbox.push_unnumbered(text("topic: 8 Subscribe success!"));
    outbox.push(text("first line"));
    std::deque<subscriber_outbox::item> batch;
    outbox.take(batch, subscriber_outbox::clock::now());
    ASSERT_EQ(batch.size(), 2u);
    // Zero marks an item without a number, and it uses none up: the line after it still gets 1.
    EXPECT_EQ(batch[0].seq, 0u);
    EXPECT_EQ(batch[1].seq, 1u);
}

TEST(subscriber_outbox, a_large_line_is_queued_into_an_empty_outbox)
{
    subscriber_outbox outbox(4);
    EXPECT_EQ(outbox.push(text("longer than the capacity")), push_result::queued);
}

TEST(subscriber_outbox, closing_refuses_pushes_but_keeps_what_is_queued)
{
    subscriber_outbox outbox(1 << 20);
    EXPECT_EQ(outbox.push(text("kept")), push_result::queued);
    outbox.close();
    EXPECT_TRUE(outbox.closed());
    EXPECT_EQ(outbox.push(text("refused")), push_result::closed);

    std::deque<subscriber_outbox::item> batch;
    outbox.take(batch, subscriber_outbox::clock::now() + 1s);
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].line->text, "kept");
    batch.clear();
    outbox.take(batch, subscriber_outbox::clock::now() + 10s);
    EXPECT_TRUE(batch.empty()) << "a closed, empty outbox returns at once";
}

} // namespace
