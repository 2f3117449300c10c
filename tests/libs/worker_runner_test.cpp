/*
 * Exercises wait_for_stop by giving it each kind of event that can end or disturb the wait: a
 * blocked signal, failures posted by a thread, a flag set elsewhere and an unrelated signal. Each
 * case runs in a forked child through in_child, so its signal mask, handlers and logger settings
 * end with that child. The child reports its verdict as an exit status and its log through a
 * shared temporary file, and the parent asserts on both.
 */
#include "libs/exceptions.hpp"
#include "libs/logger.hpp"
#include "libs/worker_runner.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace vardex::libs;

// Runs `body` in a forked child (signal masks and the logger are process-wide state)
// and returns its exit status and everything it logged.
struct child_result {
    // The exit code, or 128 plus the signal number when a signal ended the child; a death by
    // SIGTERM (15) gives 143.
    int status;
    std::string log;
};

// The body returns 0 for success instead of using test assertions, because a failure recorded in
// the child's memory would not reach the parent.
template <typename Body>
child_result in_child(Body body)
{
    // Opened before the fork so that parent and child share one open file, and with it one file
    // offset.
    std::FILE* log = std::tmpfile();
    const pid_t pid = fork();
    if (pid == 0) {
        logger_init(DEBUG2, false, "runner-test", log);
        int code = body();
        // _exit does not flush stdio buffers, so without this the last log lines could be lost.
        std::fflush(log);
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The child's writes moved the shared offset to the end, so reading has to start over from the
    // beginning.
    std::rewind(log);
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, log)) > 0;)
        text.append(chunk, n);
    std::fclose(log);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text};
}

// The added newline makes the message end its line, while whatever the logger writes before the
// tail is ignored.
bool has_line_ending(const std::string& log, const std::string& tail)
{
    return log.find(tail + "\n") != std::string::npos;
}

TEST(wait_for_stop, blocked_signal_ends_the_wait)
{
    // Signals are blocked before any thread starts, because new threads inherit the mask.
    // Otherwise the SIGTERM sent to the whole process could be delivered to the killer thread and
    // end the child.
    const auto result = in_child([] {
        const sigset_t signals = block_stop_signals();
        thread_errors errors;
        std::thread killer([] {
            // One and a half seconds leave time for a full quiet second, whose "Timeout" line is
            // checked below, before the signal arrives.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            kill(getpid(), SIGTERM);
        });
        const wait_outcome outcome = wait_for_stop(signals, errors, [](auto&) {});
        killer.join();
        return outcome == wait_outcome::signal ? 0 : 1;
    });
    EXPECT_EQ(result.status, 0) << result.log;
    EXPECT_TRUE(has_line_ending(result.log, "DEBUG2: Waiting for signal...")) << result.log;
    EXPECT_TRUE(has_line_ending(result.log, "DEBUG2: Timeout")) << "a quiet second was logged\n" << result.log;
    EXPECT_TRUE(has_line_ending(result.log, "DEBUG : Registered signal found")) << result.log;
}

TEST(wait_for_stop, posted_failures_are_logged_newest_first_then_the_verdict)
{
    const auto result = in_child([] {
        const sigset_t signals = block_stop_signals();
        thread_errors errors;
        // The worker posts both failures and is joined before the wait begins, so the order in the
        // queue is fixed and no timing is involved.
        std::thread worker([&] {
            try {
                throw lib_exception("first failure");
            } catch (...) {
                errors.push(std::current_exception());
            }
            try {
                throw std::runtime_error("second failure");
            } catch (...) {
                errors.push(std::current_exception());
            }
        });
        worker.join();
        const wait_outcome outcome = wait_for_stop(signals, errors, log_thread_failures);
        // Besides the outcome, the queue must be empty, which shows that the failure handler took
        // out what it logged.
        return outcome == wait_outcome::thread_failure && errors.errors.empty() ? 0 : 1;
    });
    EXPECT_EQ(result.status, 0) << result.log;
    const auto second = result.log.find("ERROR : Thread Exception: second failure\n");
    const auto first = result.log.find("ERROR : Thread Exception: first failure\n");
    const auto verdict = result.log.find("ERROR : Exiting due to thread exception!\n");
    ASSERT_NE(second, std::string::npos) << result.log;
    ASSERT_NE(first, std::string::npos) << result.log;
    ASSERT_NE(verdict, std::string::npos) << result.log;
    EXPECT_LT(second, first);
    EXPECT_LT(first, verdict);
}

TEST(wait_for_stop, stop_taken_by_another_threads_handler_still_ends_the_wait)
{
    const auto result = in_child([] {
        const sigset_t signals = block_stop_signals();
        thread_errors errors;
        // No signal is sent in this case, so the flag is the only thing that can end the wait. It
        // is static so that the thread's lambda can use it without a capture.
        static std::atomic<bool> handled{false};
        std::thread handler_thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            handled = true; // what a stop handler running on this thread records
        });
        const wait_outcome outcome = wait_for_stop(signals, errors, [](auto&) {}, &handled);
        handler_thread.join();
        return outcome == wait_outcome::signal ? 0 : 1;
    });
    EXPECT_EQ(result.status, 0) << result.log;
    EXPECT_TRUE(has_line_ending(result.log, "DEBUG : Registered signal found")) << result.log;
}

TEST(wait_for_stop, other_signal_is_reported_and_waiting_goes_on)
{
    const auto result = in_child([] {
        const sigset_t signals = block_stop_signals();
        // The default action of SIGUSR1 would kill the child; an empty handler lets the signal
        // merely interrupt the wait.
        signal(SIGUSR1, [](int) {});
        thread_errors errors;
        // SIGUSR1 is aimed at this very thread, since one sent to the process could be handled by
        // the poker thread and leave the wait undisturbed. It comes after about 200 ms and SIGINT
        // about 200 ms later, so the outcome also shows that waiting went on in between.
        const pthread_t waiter = pthread_self();
        std::thread poker([waiter] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            pthread_kill(waiter, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            kill(getpid(), SIGINT);
        });
        const wait_outcome outcome = wait_for_stop(signals, errors, [](auto&) {});
        poker.join();
        return outcome == wait_outcome::signal ? 0 : 1;
    });
    EXPECT_EQ(result.status, 0) << result.log;
    EXPECT_TRUE(has_line_ending(result.log, "WARN  : Unregistered signal occurred")) << result.log;
}

} // namespace
