/*
 * Lets a main thread wait until a stop signal arrives or a worker fails. Stop signals are blocked
 * first so that they stay pending for sigtimedwait(), and the wait wakes each second to look at
 * the handler's flag and the posted exceptions.
 */
#include "worker_runner.hpp"

#include "exceptions.hpp"
#include "logger.hpp"

#include <cerrno>
#include <ctime>

namespace vardex::libs {

std::atomic<bool> keep_running{true};

sigset_t block_stop_signals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

wait_outcome wait_for_stop(const sigset_t& signals, thread_errors& errors,
                           const std::function<void(std::stack<std::exception_ptr>&)>& on_failures,
                           const std::atomic<bool>* handled_stop)
{
    const timespec one_second{1, 0};
    for (;;) {
        VARDEX_LOG(DEBUG2, "Waiting for signal...");
        if (sigtimedwait(&signals, nullptr, &one_second) >= 0) {
            VARDEX_LOG(DEBUG, "Registered signal found");
            return wait_outcome::signal;
        }
        // Saved because the logging below may change errno before the later tests.
        const int wait_error = errno;
        if (wait_error == EINTR) {
            VARDEX_LOG(WARN, "Unregistered signal occurred");
        } else if (wait_error != EAGAIN) {
            throw errno_exception("Error during sigtimedwait()");
        }
        // Checked after interruptions and timeouts alike, and before worker failures, so a
        // recorded stop wins over them.
        if (handled_stop != nullptr && handled_stop->load()) {
            VARDEX_LOG(DEBUG, "Registered signal found");
            return wait_outcome::signal;
        }
        // An interrupted wait isn't a quiet second, so failures are left for a later round.
        if (wait_error == EINTR)
            continue;

        VARDEX_LOG(DEBUG2, "Timeout");
        // Held during on_failures, which therefore must not call errors.push(): that would lock
        // the same mutex again.
        std::lock_guard guard(errors.lock);
        if (!errors.errors.empty()) {
            on_failures(errors.errors);
            return wait_outcome::thread_failure;
        }
    }
}

void log_thread_failures(std::stack<std::exception_ptr>& errors)
{
    while (!errors.empty()) {
        // Copied before pop(), which destroys the element that top() refers to.
        std::exception_ptr error = errors.top();
        errors.pop();
        try {
            // Rethrowing is how the stored exception's type and message become available.
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            VARDEX_LOG(ERROR, "Thread Exception: " << e.what());
        } catch (...) {
            VARDEX_LOG(ERROR, "Thread Exception: unknown exception");
        }
    }
    VARDEX_LOG(ERROR, "Exiting due to thread exception!");
}

} // namespace vardex::libs
