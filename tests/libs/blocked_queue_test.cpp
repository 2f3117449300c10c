/*
 * Checks the queue that passes elements from a producer to a consumer thread: order and the stop
 * flag, blocking while empty, and the limit on total size. The first two tests run a real consumer
 * thread; the third needs only one thread, as it pops only when an element is queued.
 */
#include "libs/blocked_queue.hpp"
#include "libs/intervention_cmd.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace vardex::libs;

TEST(blocked_queue, hands_elements_over_in_order_between_threads)
{
    command_queue queue;
    constexpr int count = 10000;
    std::vector<std::string> received;
    std::thread consumer([&] {
        for (;;) {
            auto [cmd, stop] = queue.pop();
            if (stop)
                return;
            received.push_back(cmd.argument);
        }
    });
    for (int i = 0; i < count; ++i)
        queue.push(intervention_cmd{"block_ip", std::to_string(i)}, false);
    // The stop flag travels through the same queue, behind all 10000 commands, so the consumer has
    // received every one before it returns.
    queue.push(intervention_cmd{}, true);
    // The vector has no lock; joining first is what makes it valid to read here.
    consumer.join();

    ASSERT_EQ(received.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(received[i], std::to_string(i));
}

TEST(blocked_queue, consumer_sleeps_until_a_push)
{
    // A unique_ptr can't be copied, so this also requires push and pop to move their elements.
    blocked_queue<std::unique_ptr<int>> queue;
    std::atomic<bool> popped{false};
    std::thread consumer([&] {
        auto value = queue.pop();
        EXPECT_EQ(*value, 7);
        popped = true;
    });
    // Gives the consumer time to reach pop. If it is slower than 50 ms the check below still
    // holds, so a busy machine can't cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(popped.load()) << "pop returned from an empty queue";
    queue.push(std::make_unique<int>(7));
    consumer.join();
    EXPECT_TRUE(popped.load());
}

TEST(blocked_queue, refuses_what_exceeds_its_capacity_until_the_consumer_frees_room)
{
    // try_push takes the size first, then the element. Sizes 6 and 4 fill the capacity of 10. The
    // plain push adds no size: once element 1 is popped, 4 remain in use, so 7 is refused (11) and
    // 6 fits (10) although the end marker is still queued.
    blocked_queue<int> queue(10);
    EXPECT_TRUE(queue.try_push(6, 1));
    EXPECT_FALSE(queue.has_room(5));
    EXPECT_FALSE(queue.try_push(5, 2)) << "the total would be 11";
    EXPECT_TRUE(queue.try_push(4, 3));
    EXPECT_FALSE(queue.try_push(1, 4));
    queue.push(5); // an end marker is never refused
    EXPECT_FALSE(queue.has_room(1));

    EXPECT_EQ(queue.pop(), 1);
    EXPECT_FALSE(queue.has_room(7));
    EXPECT_TRUE(queue.try_push(6, 6));
    EXPECT_EQ(queue.pop(), 3);
    EXPECT_EQ(queue.pop(), 5);
    EXPECT_EQ(queue.pop(), 6);
    EXPECT_TRUE(queue.has_room(10));
}

} // namespace
