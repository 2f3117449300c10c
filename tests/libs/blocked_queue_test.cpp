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
    queue.push(intervention_cmd{}, true);
    consumer.join();

    ASSERT_EQ(received.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(received[i], std::to_string(i));
}

TEST(blocked_queue, consumer_sleeps_until_a_push)
{
    blocked_queue<std::unique_ptr<int>> queue;
    std::atomic<bool> popped{false};
    std::thread consumer([&] {
        auto value = queue.pop();
        EXPECT_EQ(*value, 7);
        popped = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(popped.load()) << "pop returned from an empty queue";
    queue.push(std::make_unique<int>(7));
    consumer.join();
    EXPECT_TRUE(popped.load());
}

} // namespace
