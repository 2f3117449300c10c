#pragma once

#include "comm_api.grpc.pb.h"
#include "grpc_comm/subscriber_outbox.hpp"

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace data_comm {

// The publish/subscribe service. Each live subscription owns a bounded outbox that its own
// Subscribe call drains onto the stream, so a publication never waits on a subscriber's socket
// and every stream has one write in flight at a time.
class PubSubServiceImpl final : public SubManager::Service {
public:
    static constexpr int max_subscriptions = 10;
    static constexpr std::chrono::seconds keepalive_interval{60};
    // A subscriber whose oldest queued line has waited this long is ended.
    static constexpr std::chrono::milliseconds stall_limit{1000};
    static constexpr std::size_t outbox_bytes = 4u << 20;

    PubSubServiceImpl();
    ~PubSubServiceImpl() override;

    grpc::Status Subscribe(grpc::ServerContext* context, const SubscribeRequest* request,
                           grpc::ServerWriter<Message>* writer) override;
    grpc::Status UnSubscribe(grpc::ServerContext* context, const UnSubscribeRequest* request,
                             Message* reply) override;
    grpc::Status Publish(grpc::ServerContext* context, const PublishRequest* request,
                         Message* reply) override;

    // The fan-out used by clients in this process: same checks, matching and order as the
    // Publish call, without the round trip through the socket.
    grpc::Status publish_local(int32_t topic, std::string_view data);
    // Several publications in their order under one hold of the table; the texts are moved
    // out. The status is that of the last publication that failed, or OK.
    grpc::Status publish_local_batch(std::vector<std::pair<int32_t, std::string>>& batch);

    // Listens on the Unix socket `socket_path` and blocks until the server has been shut down.
    // Returns at once when the socket cannot be made.
    void serve(const std::string& socket_path);
    // Waits until serve() listens; false when it failed to bind or the wait timed out.
    bool wait_serving(std::chrono::milliseconds timeout);
    // Ends every subscription and shuts the server down; returns when the running calls have ended.
    void stop();

    // The agent's own probe switches follow the union of subscribed topics here, in process, so
    // they take no subscriber slot. `observer` gets the current mask at once, then every new one;
    // it runs under the table lock and must only hand the value on. Once stop_observing_mask
    // returns it is never called again.
    using mask_observer = std::function<void(int32_t mask)>;
    uint64_t observe_mask(mask_observer observer);
    void stop_observing_mask(uint64_t id);

    int32_t subscription_count() const;
    int32_t subscribed_mask() const;
    // Subscriptions ended because they stopped taking their lines.
    uint64_t stalled_subscribers() const { return stalled_subscribers_; }
    // Subscriptions refused (all slots taken, a name already in use) and publications refused
    // (a peer other than root and the agent).
    uint64_t refused_subscriptions() const { return refused_subscriptions_; }
    uint64_t refused_publications() const { return refused_publications_; }

private:
    struct subscription {
        std::string name;
        int32_t topic;
        grpc::ServerContext* context;
        subscriber_outbox outbox{outbox_bytes, stall_limit};
    };
    using subscription_ptr = std::shared_ptr<subscription>;

    grpc::Status publish_checked(int32_t topic, std::string_view data);
    grpc::Status fan_out(int32_t topic, std::string data);
    grpc::Status announce_mask();
    void set_mask(int32_t mask);
    bool remove_subscriber(const std::string& name);
    void forget_topic(const std::string& name, const char* error_prefix);
    // Removes `sub` with its topic bits when it is still live; false when it was already gone.
    bool end_subscription(const subscription_ptr& sub);
    grpc::Status drain(const subscription_ptr& sub, grpc::ServerContext* context,
                       grpc::ServerWriter<Message>* writer);

    mutable std::mutex table_lock_;
    std::unordered_map<std::string, subscription_ptr> sub_writers_;
    int32_t connection_num_ = 0;
    std::map<std::string, int32_t> sub_topics_;
    int32_t subscribed_mask_ = 0;
    std::map<uint64_t, mask_observer> mask_observers_;
    uint64_t next_observer_ = 0;

    std::atomic<uint64_t> stalled_subscribers_{0};
    std::atomic<uint64_t> refused_subscriptions_{0};
    std::atomic<uint64_t> refused_publications_{0};
    std::atomic<bool> stopping_{false};
    std::mutex server_mutex_;
    std::condition_variable server_state_changed_;
    std::unique_ptr<grpc::Server> server_;
    bool serving_ = false;
    bool serve_finished_ = false;
    // Written by stop() to end serve()'s accept loop.
    int wake_fd_;
};

} // namespace data_comm
