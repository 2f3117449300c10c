#pragma once

#include <grpcpp/server_context.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace data_comm {

// Cuts off a call whose stream write has not completed within `limit`: a client that stops
// reading, or keeps its flow-control window at zero, would otherwise hold the writing thread
// (and with it a subscriber slot or a worker) for ever.
class write_watchdog {
public:
    using clock = std::chrono::steady_clock;

    explicit write_watchdog(std::chrono::milliseconds limit);
    ~write_watchdog();
    write_watchdog(const write_watchdog&) = delete;
    write_watchdog& operator=(const write_watchdog&) = delete;

    // Watches the writes made while it lives; when one is overdue the call is cancelled, which
    // makes the pending write fail at once.
    class armed {
    public:
        armed(write_watchdog& watchdog, grpc::ServerContext& context);
        ~armed();
        armed(const armed&) = delete;
        armed& operator=(const armed&) = delete;
        // True when this guard's call was cancelled for being overdue.
        bool fired() const;

    private:
        write_watchdog& watchdog_;
        std::uint64_t id_;
    };

    // Calls cancelled so far.
    std::uint64_t cut_off() const { return cut_off_; }

private:
    struct entry {
        grpc::ServerContext* context;
        clock::time_point deadline;
        bool fired = false;
    };

    void run();

    const std::chrono::milliseconds limit_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, entry> armed_;
    std::uint64_t next_id_ = 0;
    bool idle_ = false; // waiting with no deadline
    bool stopping_ = false;
    std::atomic<std::uint64_t> cut_off_{0};
    std::thread thread_;
};

} // namespace data_comm
