/*
 * Talks to the publish/subscribe service through a gRPC stub or, for publications, straight
 * through a service object in the same process. connect() must come before subscribing, since it
 * sets the name and the stub that open_stream() and unsubscribe_quietly() use. A stream is opened,
 * read with read_one() and collected with finish_stream(), all on the one stream_context_, which
 * gRPC allows for a single call. Publish() prefers the in-process route whenever it is set.
 */
#include "grpc_comm/pubsub_client.hpp"

#include "grpc_comm/event_fields.hpp"
#include "grpc_comm/print_line.hpp"
#include "grpc_comm/pubsub_service.hpp"

#include <uuid/uuid.h>

namespace data_comm {
namespace {

std::string random_name()
{
    uuid_t id;
    uuid_generate_random(id);
    // The 37 bytes are the 36 characters of a UUID's text and its closing NUL.
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

void report_failure(const grpc::Status& status)
{
    if (!status.ok())
        print_line(stderr, "Error: " + std::to_string(static_cast<int>(status.error_code())) + ": " +
                               status.error_message());
}

grpc::Status not_connected()
{
    return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "client not connected");
}

} // namespace

PubSubClient::PubSubClient() = default;
PubSubClient::~PubSubClient() = default;

void PubSubClient::connect(const std::shared_ptr<grpc::Channel>& channel)
{
    sub_name_ = random_name();
    stub_ = SubManager::NewStub(channel);
}

void PubSubClient::connect_in_process(PubSubServiceImpl& service)
{
    // Only the pointer is kept, so the service must outlive the publishing done through this
    // client; the stub stays in place for subscriptions.
    in_process_ = &service;
}

PubSubClient::opened_stream PubSubClient::open_stream(int32_t topic, bool text_only)
{
    SubscribeRequest request;
    request.set_topic(topic);
    request.set_sub_name(sub_name_);
    request.set_text_only(text_only);
    subscribed_ = 1;
    if (!stub_)
        return {};
    opened_stream opened{stub_->Subscribe(&stream_context_, request), {}};
    Message first;
    if (opened.reader->Read(&first))
        opened.first_text = first.text();
    // The server's acceptance starts with "topic:", as in "topic: 4 Subscribe success!"; other
    // text, or none, counts as a refusal. The stream is then read out and finished before the
    // reader is dropped, while first_text keeps the reason.
    if (opened.first_text.compare(0, 6, "topic:") != 0) {
        finish_stream(*opened.reader);
        opened.reader.reset();
    }
    return opened;
}

std::unique_ptr<MessageReader> PubSubClient::Subscribe(int32_t topic)
{
    opened_stream opened = open_stream(topic);
    if (!opened.reader) {
        print_line(stderr, "Failed to subscribe.");
        return nullptr;
    }
    print_line(stdout, "Success subscribe.");
    return std::move(opened.reader);
}

std::string PubSubClient::read_one(MessageReader& reader)
{
    Message message;
    if (!reader.Read(&message)) {
        print_line(stderr, "Failed to read from the server.");
        return {};
    }
    return std::move(*message.mutable_text());
}

void PubSubClient::cancel_stream()
{
    stream_context_.TryCancel();
}

grpc::Status PubSubClient::finish_stream(MessageReader& reader)
{
    Message discarded;
    while (reader.Read(&discarded)) {
    }
    return reader.Finish();
}

grpc::Status PubSubClient::Publish(int32_t topic, std::string_view data)
{
    return Publish(topic, vardex::libs::event_line{std::string(data), {}});
}

grpc::Status PubSubClient::Publish(int32_t topic, const vardex::libs::event_line& line)
{
    grpc::Status status;
    if (in_process_) {
        status = in_process_->publish_local(topic, line);
    } else if (!stub_) {
        status = not_connected();
    } else {
        PublishRequest request;
        request.set_topic(topic);
        request.set_data(line.text);
        add_fields(*request.mutable_fields(), line);
        grpc::ClientContext context;
        Message reply;
        status = stub_->Publish(&context, request, &reply);
    }
    report_failure(status);
    return status;
}

grpc::Status PubSubClient::publish_batch(std::vector<std::pair<int32_t, vardex::libs::event_line>>& batch)
{
    // Over the socket a failure does not end the loop: later lines are still sent, each failure is
    // reported by its own Publish(), and the last one is returned. The batch keeps its lines on
    // this route.
    if (!in_process_) {
        grpc::Status status;
        for (const auto& [topic, line] : batch)
            if (grpc::Status one = Publish(topic, line); !one.ok())
                status = std::move(one);
        return status;
    }
    const grpc::Status status = in_process_->publish_local_batch(batch);
    report_failure(status);
    return status;
}

grpc::Status PubSubClient::UnSubscribe()
{
    std::string reply;
    const grpc::Status status = unsubscribe_quietly(reply);
    report_failure(status);
    if (status.ok())
        print_line(stdout, "Received: " + reply);
    return status;
}

grpc::Status PubSubClient::unsubscribe_quietly(std::string& reply)
{
    subscribed_ = 0;
    if (!stub_)
        return not_connected();
    UnSubscribeRequest request;
    request.set_sub_name(sub_name_);
    grpc::ClientContext context;
    Message message;
    // The server lets callers other than root end only a subscription of their own connection, so
    // this goes through the stub that opened the stream, with a context of its own.
    const grpc::Status status = stub_->UnSubscribe(&context, request, &message);
    reply = message.text();
    return status;
}

PubSubClient& agent_client()
{
    static PubSubClient client;
    return client;
}

} // namespace data_comm
