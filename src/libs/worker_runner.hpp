#pragma once

#include <atomic>
#include <csignal>
#include <exception>
#include <functional>
#include <mutex>
#include <stack>

namespace vardex::libs {

// Exceptions that ended worker threads, newest on top; every access holds `lock`.
struct thread_errors {
    std::mutex lock;
    std::stack<std::exception_ptr> errors;

    void push(std::exception_ptr error)
    {
        std::lock_guard guard(lock);
        errors.push(std::move(error));
    }
};

// Cleared once at shutdown; workers poll it.
extern std::atomic<bool> keep_running;

enum class wait_outcome { signal, thread_failure };

// Blocks `signals` for the calling thread; threads started afterwards inherit the mask.
sigset_t block_stop_signals();

// Waits in one-second steps for one of `signals` (which the caller has blocked).
// After each quiet second, posted worker failures are handed to `on_failures`
// while `errors.lock` is held; the wait then ends with thread_failure.
// Throws errno_exception "Error during sigtimedwait()" on any other wait error.
// A process-directed stop signal can be taken by another thread's handler while this
// thread is between waits; a handler that records it in `handled_stop` still ends the wait.
wait_outcome wait_for_stop(const sigset_t& signals, thread_errors& errors,
                           const std::function<void(std::stack<std::exception_ptr>&)>& on_failures,
                           const std::atomic<bool>* handled_stop = nullptr);

// The daemons' way of reporting posted failures: each one, newest first, then the verdict.
void log_thread_failures(std::stack<std::exception_ptr>& errors);

} // namespace vardex::libs
