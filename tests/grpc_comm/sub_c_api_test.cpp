/*
 * Exercises SecMsgSub, SecMsgReadFrom and SecMsgUnSub against a server running in the test's own
 * process. Handles opened through sub() are collected in handles_ and ended in TearDown before the
 * base fixture is torn down. Tests publish through service_ and read back through read() or
 * read_data(). Failures show as a null handle, an empty buffer or a printed line, so several tests
 * capture the standard streams as well.
 */
#include "grpc_comm/vardex_sub.h"
#include "pubsub_fixture.hpp"


#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

class sub_c_api : public pubsub_test::served_root {
protected:
    void TearDown() override
    {
        for (void* handle : handles_)
            SecMsgUnSub(handle);
        served_root::TearDown();
    }

    void* sub(unsigned int topic)
    {
        void* handle = SecMsgSub(topic);
        if (handle)
            handles_.push_back(handle);
        return handle;
    }

    std::string read(void* handle, int32_t length = 256)
    {
        // Filled with 'x' so that an untouched buffer can't pass for an empty one. The check below
        // looks at the last byte of the whole buffer, even when the text is much shorter. The
        // length has to be at least 1 for back() to be valid.
        std::vector<char> buffer(static_cast<std::size_t>(length), 'x');
        SecMsgReadFrom(handle, buffer.data(), length);
        EXPECT_EQ(buffer.back(), '\0') << "the buffer always ends in NUL";
        return buffer.data();
    }

    // Skips the keep-alives, which read as empty buffers.
    std::string read_data(void* handle, int32_t length = 256)
    {
        // Loops until a read gives text. A failed read is empty too, so on an ended handle or a
        // stopped server this would never return; such tests call read() instead.
        std::string text;
        do
            text = read(handle, length);
        while (text.empty());
        return text;
    }

    std::vector<void*> handles_;
};

TEST_F(sub_c_api, topics_above_the_event_bits_are_refused_before_any_connection)
{
    // The topic is printed as a signed number, so bit 31 shows as -2147483648. In the last row the
    // valid bit 8 does not rescue the mask: 268435456 + 8 is refused as a whole.
    const struct {
        unsigned int topic;
        const char* printed;
    } rows[] = {
        {1u << 28, "lib SecMsgSub failed, topic:268435456 is error\n"},
        {1u << 31, "lib SecMsgSub failed, topic:-2147483648 is error\n"},
        {(1u << 28) | 8u, "lib SecMsgSub failed, topic:268435464 is error\n"},
    };
    for (const auto& row : rows) {
        CaptureStdout();
        EXPECT_EQ(SecMsgSub(row.topic), nullptr);
        EXPECT_EQ(GetCapturedStdout(), row.printed);
    }
    EXPECT_EQ(service_->subscription_count(), 0);
}

TEST_F(sub_c_api, control_topic_handle_reads_the_announced_masks)
{
    void* control = sub(0);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(read(control), "") << "the first read returns the immediate keep-alive as empty";

    void* events = sub(8 | 8192);
    ASSERT_NE(events, nullptr);
    // The control topic carries the combined mask as decimal text: 8 + 8192 = 8200. Once that
    // subscription ends, the mask announced is 0.
    EXPECT_EQ(read_data(control), "8200");
    SecMsgUnSub(events);
    // The handle has already been ended, so it is taken off the list to keep TearDown from ending
    // it again.
    handles_.pop_back();
    EXPECT_EQ(read_data(control), "0");
}

TEST_F(sub_c_api, reads_are_truncated_to_the_buffer_and_nul_terminated)
{
    void* handle = sub(16);
    ASSERT_NE(handle, nullptr);
    const std::string forty = "0123456789abcdefghijABCDEFGHIJ0123456789";
    const struct {
        int32_t length;
        std::string expected;
    } rows[] = {
        {16, forty.substr(0, 15)},
        {2, forty.substr(0, 1)},
        {40, forty.substr(0, 39)},
        {41, forty},
        {1000, forty},
    };
    // One message is queued for each row before any is read. Each read uses up a whole message:
    // after the 16-byte read the next one starts at '0' again, not at the cut-off rest. A length
    // of 40 loses the last character to the NUL, and 41 just fits.
    for (std::size_t i = 0; i < std::size(rows); ++i)
        ASSERT_TRUE(service_->publish_local(16, forty).ok());
    for (const auto& row : rows)
        EXPECT_EQ(read_data(handle, row.length), row.expected) << "buffer of " << row.length;

    // The explicit length of 5 keeps the embedded NUL and the "cd" after it in the published
    // string.
    ASSERT_TRUE(service_->publish_local(16, std::string("ab\0cd", 5)).ok());
    EXPECT_EQ(read_data(handle), "ab") << "copying stops at a NUL byte";
}

TEST_F(sub_c_api, bad_buffers_and_unknown_handles_return_at_once)
{
    void* handle = sub(16);
    ASSERT_NE(handle, nullptr);

    char small[1] = {'x'};
    CaptureStdout();
    SecMsgReadFrom(handle, nullptr, 64);
    // A length of 1 is refused, while the truncation test reads with a length of 2.
    SecMsgReadFrom(handle, small, 1);
    EXPECT_EQ(GetCapturedStdout(),
              "lib SecMsgReadFrom data or data_len error\nlib SecMsgReadFrom data or data_len error\n");
    EXPECT_EQ(small[0], 'x') << "a refused buffer is left untouched";

    int unrelated = 0;
    EXPECT_EQ(read(&unrelated), "");
    EXPECT_EQ(read(nullptr), "");
    SecMsgUnSub(&unrelated);
    SecMsgUnSub(nullptr);
    EXPECT_EQ(service_->subscription_count(), 1) << "an unknown handle ends nothing";
}

TEST_F(sub_c_api, unsubscribe_frees_a_pending_read_and_invalidates_the_handle)
{
    // Calls SecMsgSub directly, since the test ends the handle itself and TearDown must not see
    // it.
    void* handle = SecMsgSub(4);
    ASSERT_NE(handle, nullptr);
    // Takes the immediate keep-alive first; otherwise the pending read would return with it at
    // once.
    EXPECT_EQ(read(handle), "");
    auto pending = std::async(std::launch::async, [&] { return read(handle); });

    CaptureStdout();
    SecMsgUnSub(handle);
    const std::string printed = GetCapturedStdout();
    EXPECT_NE(printed.find("Received: UnSubscribe success!\n"), std::string::npos) << printed;
    // Hang guard only: without the cancellation the read would wait for the next keep-alive.
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(pending.get(), "");
    EXPECT_EQ(service_->subscription_count(), 0);

    EXPECT_EQ(read(handle), "") << "a freed handle is unknown";
    SecMsgUnSub(handle);
}

TEST_F(sub_c_api, refused_subscription_returns_null)
{
    // Ten subscriptions are accepted and the eleventh is refused.
    for (int i = 0; i < 10; ++i)
        ASSERT_NE(sub(1), nullptr);
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(SecMsgSub(1), nullptr);
    EXPECT_EQ(GetCapturedStderr(), "Failed to subscribe.\n");
    // The server's own progress lines share this standard output.
    EXPECT_THAT(GetCapturedStdout(), testing::EndsWith("lib SecMsgSub failed, get reader null\n"));
}

TEST_F(sub_c_api, reads_fail_at_once_after_the_server_stopped)
{
    void* handle = sub(2);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(read(handle), "") << "the keep-alive";
    stop_server();
    // The second round shows that the handle stays failed and a later read does not block.
    for (int i = 0; i < 2; ++i) {
        CaptureStderr();
        EXPECT_EQ(read(handle), "");
        EXPECT_NE(GetCapturedStderr().find("Failed to read from the server.\n"), std::string::npos);
    }
    EXPECT_EQ(SecMsgSub(2), nullptr) << "no server, no subscription";
}

} // namespace
