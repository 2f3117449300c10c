#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace data_comm {

// Flushes a stream `delay` after the first line of a burst instead of after every line:
// a storm of lines costs one write per buffer, and a quiet stream still shows each line
// within the delay. Flushes what is left when it ends.
class delayed_flush {
public:
    delayed_flush(std::FILE* stream, std::chrono::milliseconds delay);
    ~delayed_flush();
    delayed_flush(const delayed_flush&) = delete;
    delayed_flush& operator=(const delayed_flush&) = delete;

    // Call after each line written to the stream; no system call unless a burst starts.
    void written();

private:
    void run();

    std::FILE* const stream_;
    const std::chrono::milliseconds delay_;
    std::atomic<bool> pending_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace data_comm
