#include "ebpf-agent/main/stop_signal.hpp"

#include <csignal>

namespace vardex::agent {

std::atomic<bool> stop_requested{false};

static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

void on_stop_signal(int)
{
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
    action.sa_mask = stop_signals;
    action.sa_flags = 0;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

} // namespace vardex::agent
