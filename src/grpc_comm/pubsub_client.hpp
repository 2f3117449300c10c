#pragma once

#include "comm_api.grpc.pb.h"
#include "libs/event_line.hpp"

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace data_comm {

class PubSubServiceImpl;

using MessageReader = grpc::ClientReader<Message>;

// A client of the publish/subscribe service. One object subscribes at most once.
//
// The agent publishes through its one process-wide client, agent_client():
//     client.connect(grpc::CreateChannel(server_address(), grpc::InsecureChannelCredentials()));
//     client.connect_in_process(pubsub_service());
//     ... client.Publish(type_code, line) for each line, one call at a time ...
// After connect_in_process its Publish hands each line straight to the server's fan-out (about
// a microsecond of the caller's time, no socket round trip) with the same checks, matching, order
// and bytes as a Publish call over the socket. It never waits for a subscriber: one that reads
// too slowly misses lines (counted, and told so in its stream).
class PubSubClient {
public:
    // The first message of a Subscribe stream, read without printing anything.
    struct opened_stream {
        std::unique_ptr<MessageReader> reader; // null when refused or unreachable
        std::string first_text;                // refusal text; empty when nothing came back
    };

    PubSubClient();
    ~PubSubClient();
    PubSubClient(const PubSubClient&) = delete;
    PubSubClient& operator=(const PubSubClient&) = delete;

    // Takes a fresh random name and creates the stub on `channel`.
    void connect(const std::shared_ptr<grpc::Channel>& channel);
    // Publications from now on go to `service` in this process without a socket round trip.
    void connect_in_process(PubSubServiceImpl& service);

    // Starts the subscription; the reader when the server accepted it, otherwise null.
    std::unique_ptr<MessageReader> Subscribe(int32_t topic);
    // `text_only`: the messages carry the text and no fields.
    opened_stream open_stream(int32_t topic, bool text_only = false);
    // The text of the next streamed message; empty when the stream ended or broke.
    std::string read_one(MessageReader& reader);
    // Makes a pending read return at once; safe from any thread.
    void cancel_stream();
    // Reads the stream to its end and collects its status; no other read may be in progress.
    grpc::Status finish_stream(MessageReader& reader);

    grpc::Status Publish(int32_t topic, std::string_view data);
    grpc::Status Publish(int32_t topic, const vardex::libs::event_line& line);
    // Publishes the lines in their order (moving them out): in process, in one hand-off to the
    // fan-out; otherwise one Publish call each.
    grpc::Status publish_batch(std::vector<std::pair<int32_t, vardex::libs::event_line>>& batch);
    grpc::Status UnSubscribe();
    // The same call without any output; `reply` receives the server's text.
    grpc::Status unsubscribe_quietly(std::string& reply);

    const std::string& name() const { return sub_name_; }
    bool subscribed() const { return subscribed_ != 0; }

private:
    std::unique_ptr<SubManager::Stub> stub_;
    PubSubServiceImpl* in_process_ = nullptr;
    std::atomic<int32_t> subscribed_{0};
    grpc::ClientContext stream_context_;
    std::string sub_name_;
};

// The agent's publishing client, created on first use and destroyed at process exit.
PubSubClient& agent_client();

} // namespace data_comm
