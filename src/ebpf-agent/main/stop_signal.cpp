/*
 * Turns SIGTERM and SIGINT into either a stop flag that is polled elsewhere or an immediate end of
 * the process. The handler only touches atomics and a semaphore. Printing and exiting are left to
 * a detached thread that sleeps on that semaphore, because stdio must not be used in a handler.
 */
#include "ebpf-agent/main/stop_signal.hpp"

#include <semaphore.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

namespace vardex::agent {

std::atomic<bool> stop_requested{false};

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs lock-free flags");

std::atomic<bool> interrupt_ends_process{false};
std::atomic<bool> ending{false};
sem_t ending_wakeup;

[[noreturn]] void end_when_woken()
{
    while (sem_wait(&ending_wakeup) != 0) {
    }
    std::fputs("\nReceived SIGINT, cleaning up...\n", stdout);
    std::fflush(nullptr);
    // Other threads still run: no static destructors.
    _exit(SIGINT);
}

} // namespace

void on_stop_signal(int signal_number)
{
    // Lock-free atomics and sem_post only: both are async-signal-safe.
    if (signal_number == SIGINT && interrupt_ends_process.load()) {
        // Only the first SIGINT posts; repeats find the flag already set.
        if (!ending.exchange(true))
            sem_post(&ending_wakeup);
        return;
    }
    stop_requested.store(true);
}

void install_stop_handlers()
{
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &stop_signals, &previous);

    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    // Masking both signals keeps one from interrupting the handler while it serves the other.
    action.sa_mask = stop_signals;
    action.sa_flags = 0;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void end_process_on_interrupt()
{
    static std::once_flag started;
    std::call_once(started, [] {
        sem_init(&ending_wakeup, 0, 0);
        std::thread(end_when_woken).detach();
    });
    // Set last, so the handler cannot post before the semaphore is initialised.
    interrupt_ends_process.store(true);
}

} // namespace vardex::agent
