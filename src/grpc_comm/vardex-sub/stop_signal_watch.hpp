#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace data_comm {

// Waits for SIGINT or SIGTERM on its own thread and then calls `on_stop` once, there.
class stop_signal_watch {
public:
    explicit stop_signal_watch(std::function<void()> on_stop);
    ~stop_signal_watch();
    stop_signal_watch(const stop_signal_watch&) = delete;
    stop_signal_watch& operator=(const stop_signal_watch&) = delete;

    bool signalled() const { return signalled_; }

    // Blocks the stop signals in the calling thread and every thread started after this.
    static void block_signals();

private:
    void watch();

    std::function<void()> on_stop_;
    std::atomic<bool> done_{false};
    std::atomic<bool> signalled_{false};
    std::thread thread_;
};

} // namespace data_comm
