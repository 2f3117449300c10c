/*
 * Collects SIGINT or SIGTERM on a dedicated thread for a callback, provided block_signals ran
 * before other threads started, since an unblocked signal would take its default action instead.
 */
#include "grpc_comm/vardex-sub/stop_signal_watch.hpp"

#include <csignal>
#include <ctime>

namespace data_comm {
namespace {

sigset_t stop_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

stop_signal_watch::stop_signal_watch(std::function<void()> on_stop)
    : on_stop_(std::move(on_stop)), thread_([this] { watch(); })
{
}

stop_signal_watch::~stop_signal_watch()
{
    done_ = true;
    thread_.join();
}

void stop_signal_watch::block_signals()
{
    sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void stop_signal_watch::watch()
{
    const sigset_t set = stop_signals();
    // Without a signal, the destructor's join waits at most about these 200 ms after setting
    // done_.
    const timespec poll{0, 200'000'000};
    while (!done_) {
        if (sigtimedwait(&set, nullptr, &poll) > 0) {
            signalled_ = true;
            on_stop_();
            return;
        }
    }
}

} // namespace data_comm
