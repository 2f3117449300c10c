#pragma once

#include "comm_api.grpc.pb.h"
#include "grpc_comm/loss_notice.hpp"
#include "grpc_comm/subscriber_outbox.hpp"
#include "grpc_comm/write_watchdog.hpp"

#include <grpcpp/grpcpp.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace data_comm {

// The publish/subscribe service. Each live subscription owns a bounded outbox that its own
// Subscribe call drains onto the stream, so a publication never waits on a subscriber's socket,
// no stream write happens under the table lock, and every stream has one write in flight at a
// time. A write that does not complete in time cuts that one client off.
class PubSubServiceImpl final : public SubManager::Service {
public:
    static constexpr int max_subscriptions = 10;
    // The last slot is root's, so an operator and the exporter always get in.
    static constexpr int max_unprivileged_subscriptions = max_subscriptions - 1;
    // Connections one user other than root may hold open.
    static constexpr std::size_t max_connections_per_user = 16;
    static constexpr std::chrono::seconds keepalive_interval{60};
    // A refusal must be written within this; a client that does not read it is cut off.
    static constexpr std::chrono::milliseconds refusal_write_limit{2000};
    // A subscriber that stops reading keeps its subscription this long (its queue bounded, its
    // drops counted and announced when it reads again) before it is cut off.
    static constexpr std::chrono::milliseconds default_stream_write_limit{30000};
    static constexpr std::size_t outbox_bytes = 4u << 20;
    // Lines missed by cut-off subscribers are counted for this many of them, until they return.
    static constexpr std::size_t max_absent_subscribers = max_subscriptions;

    explicit PubSubServiceImpl(std::chrono::milliseconds stream_write_limit = default_stream_write_limit);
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
    grpc::Status publish_local(int32_t topic, vardex::libs::event_line line);
    // Several publications in their order under one hold of the table; the lines are moved
    // out. The status is that of the last publication that failed, or OK.
    grpc::Status publish_local_batch(std::vector<std::pair<int32_t, vardex::libs::event_line>>& batch);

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

    // Tells every subscriber of `topic` that `count` of its records were lost before they
    // became lines (the probes found the ring full), in its stream where the loss is noticed.
    void announce_ring_loss(int32_t topic, uint64_t count);

    int32_t subscription_count() const;
    int32_t subscribed_mask() const;
    // Subscriptions and refusals ended because a write to them did not complete in time.
    uint64_t stalled_subscribers() const { return refusal_watchdog_.cut_off() + stream_watchdog_.cut_off(); }
    // Lines that did not reach a subscriber, by cause: queue_full or cut_off (records lost to a
    // full ring are counted by the probes, per ring and topic).
    uint64_t lines_lost(loss_cause cause) const;
    // Connections closed at once because their user already held the most allowed.
    uint64_t refused_connections() const { return refused_connections_; }
    // Subscriptions refused (all slots taken, a name already in use) and publications refused
    // (a peer other than root and the agent).
    uint64_t refused_subscriptions() const { return refused_subscriptions_; }
    uint64_t refused_publications() const { return refused_publications_; }

private:
    struct subscription {
        std::string name;
        int32_t topic;
        std::optional<ucred> peer;
        // The transport it came on ("fd:N"); only a call on the same one may end it.
        std::string connection;
        subscriber_outbox outbox{outbox_bytes};
        bool opened = false; // the acceptance reached the stream
        // Lines missed by this user's earlier subscription to the topic, cut off for not reading;
        // announced before the first line.
        uint64_t missed_while_absent = 0;
        bool text_only = false; // its messages leave the fields out
    };
    // Who was cut off, with which topic: lines for it are counted until it subscribes again.
    using absent_key = std::pair<uid_t, int32_t>;
    using subscription_ptr = std::shared_ptr<subscription>;

    grpc::Status publish_checked(int32_t topic, vardex::libs::event_line line);
    grpc::Status fan_out(int32_t topic, vardex::libs::event_line line);
    grpc::Status announce_mask();
    void set_mask(int32_t mask);
    // Refusal text, or nothing when `sub` may take a slot; takes the slot.
    const char* admit(const subscription_ptr& sub);
    bool may_unsubscribe(const subscription& sub, const grpc::ServerContext& caller) const;
    bool remove_subscriber(const std::string& name);
    void forget_topic(const std::string& name, const char* error_prefix);
    // Removes `sub` with its topic bits when it is still live; false when it was already gone.
    bool end_subscription(const subscription_ptr& sub);
    // The subscription's outbox onto its stream until it ends.
    grpc::Status drain(const subscription_ptr& sub, grpc::ServerContext* context,
                       grpc::ServerWriter<Message>* writer);
    // Ends a subscription whose stream broke or was cut off; remembers it as absent.
    grpc::Status lose(const subscription_ptr& sub, bool cut_off);

    mutable std::mutex table_lock_;
    std::unordered_map<std::string, subscription_ptr> sub_writers_;
    int32_t connection_num_ = 0;
    std::map<std::string, int32_t> sub_topics_;
    int32_t subscribed_mask_ = 0;
    std::map<uint64_t, mask_observer> mask_observers_;
    uint64_t next_observer_ = 0;
    std::map<absent_key, uint64_t> absent_;

    write_watchdog refusal_watchdog_{refusal_write_limit};
    write_watchdog stream_watchdog_;
    std::atomic<uint64_t> lost_queue_full_{0};
    std::atomic<uint64_t> lost_cut_off_{0};
    std::atomic<uint64_t> refused_connections_{0};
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
