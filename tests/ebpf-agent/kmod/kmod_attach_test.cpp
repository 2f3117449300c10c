#include "ebpf-agent/kmod/kmod_record.hpp"
#include "ebpf-agent/kmod/kmod_ringbuf.hpp"
#include "kmod_test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include <sys/stat.h>

using vardex::agent::kmod::handle_kmod_record;
using vardex::agent::kmod::kmod_ringbuf_attach;
using vardex::agent::kmod::kmod_ringbuf_detach;
using vardex::agent::kmod::kmod_ringbuf_poll;

namespace {

using kmod_test::run_standin;
using kmod_test::temporary_root;

struct attach_failure_case {
    const char* name;
    std::function<void(const std::string& device)> make_device;
    int expected_result;
    // A function, because the device path is known only once the case's temporary root exists.
    std::function<std::string(const std::string& device)> expected_message;
};

TEST(kmod_attach, refuses_what_is_not_the_device_and_says_why)
{
    // A failed open returns -1 and puts errno in the message only; a failed mapping returns the
    // errno itself, here ENODEV.
    const attach_failure_case cases[] = {
        {"missing device", [](const std::string&) {}, -1,
         [](const std::string& device) { return device + " open failed, errno:" + std::to_string(ENOENT) + "\n"; }},
        {"directory in its place", [](const std::string& device) { std::filesystem::create_directory(device); }, -1,
         [](const std::string& device) { return device + " open failed, errno:" + std::to_string(EISDIR) + "\n"; }},
        {"FIFO cannot be mapped", [](const std::string& device) { ASSERT_EQ(::mkfifo(device.c_str(), 0600), 0); },
         ENODEV, [](const std::string&) { return "failed to map consumer_pos err:" + std::to_string(ENODEV) + "\n"; }},
    };
    for (const attach_failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        temporary_root root;
        std::filesystem::create_directory(root.path() + "/dev");
        c.make_device(root.device_path());
        testing::internal::CaptureStdout();
        const int result = kmod_ringbuf_attach();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.expected_result);
        EXPECT_EQ(printed, c.expected_message(root.device_path()));
        // Detaching after a failed attach has to work too, and lets the next case start
        // unattached.
        kmod_ringbuf_detach();
    }
}

TEST(kmod_attach, poll_without_attach_fails)
{
    testing::internal::CaptureStdout();
    // Relies on no attachment being left over from another test.
    EXPECT_EQ(kmod_ringbuf_poll(handle_kmod_record, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "poll err:" + std::to_string(EBADF) + "\n");
}

TEST(kmod_attach, reattach_resumes_after_what_was_consumed)
{
    temporary_root root;
    kmod_test::publication_recorder recorder;
    ASSERT_EQ(run_standin({"create", "append", "8", "first"}), 0);
    ASSERT_EQ(kmod_ringbuf_attach(), 0);
    ASSERT_EQ(kmod_ringbuf_poll(handle_kmod_record, recorder.context()), 0);
    kmod_ringbuf_detach();
    // The repeated detach is deliberate: it must do no harm.
    kmod_ringbuf_detach();

    // Written while nothing is attached. The second attach must go on from the stored consumer
    // position, so "first" is not delivered again.
    ASSERT_EQ(run_standin({"append", "8", "second"}), 0);
    ASSERT_EQ(kmod_ringbuf_attach(), 0);
    ASSERT_EQ(kmod_ringbuf_poll(handle_kmod_record, recorder.context()), 0);
    kmod_ringbuf_detach();
    const std::vector<kmod_test::publication> expected{{8, "first"}, {8, "second"}};
    EXPECT_EQ(recorder.take(), expected);
}

} // namespace
