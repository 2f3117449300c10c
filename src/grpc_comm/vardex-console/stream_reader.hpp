#pragma once

#include "grpc_comm/pubsub_client.hpp"
#include "grpc_comm/vardex-console/bounded_queue.hpp"
#include "grpc_comm/vardex-console/console_event.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace data_comm::console {

// The view's subscription: a thread reads the stream and queues each line as a console_event;
// the screen's thread takes them in batches.
class stream_reader {
public:
    // Subscribes to `topics` on the socket at `socket_path`; nothing, with `error` set to a
    // sentence for the user, when the socket cannot be used or the agent refuses.
    static std::unique_ptr<stream_reader> open(const std::string& socket_path, uint32_t topics, std::string& error);
    ~stream_reader();
    stream_reader(const stream_reader&) = delete;
    stream_reader& operator=(const stream_reader&) = delete;

    void take(std::vector<console_event>& into) { queue_.drain(into); }
    // Lines dropped because the screen fell behind.
    uint64_t dropped() const { return queue_.dropped(); }
    bool ended() const { return ended_; }
    // Why the stream ended, once it has.
    std::string end_reason() const;

private:
    stream_reader() = default;
    void read();

    static constexpr std::size_t queue_capacity = 50'000;

    PubSubClient client_;
    std::unique_ptr<MessageReader> reader_;
    bounded_queue<console_event> queue_{queue_capacity};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> ended_{false};
    mutable std::mutex reason_mutex_;
    std::string end_reason_;
    std::thread thread_;
};

} // namespace data_comm::console
