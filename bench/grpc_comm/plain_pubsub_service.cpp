/*
 * Keeps a map from subscriber name to open stream and holds each Subscribe call open while its
 * stream is in use. A writer pointer is valid only until its Subscribe call returns, so the call
 * removes its own entry on the way out. UnSubscribe and stop end the waiting calls by changing the
 * shared state under the lock and waking them.
 */
#include "plain_pubsub_service.hpp"

using data_comm::Message;

grpc::Status plain_pubsub_service::Subscribe(grpc::ServerContext*, const data_comm::SubscribeRequest* request,
                                             grpc::ServerWriter<Message>* writer)
{
    std::unique_lock lock(lock_);
    Message message;
    message.set_text("topic: " + std::to_string(request->topic()) + " Subscribe success!");
    writer->Write(message);
    message.set_text("keepalive");
    writer->Write(message);
    writers_[request->sub_name()] = {request->topic(), writer};
    // The wait releases the lock, which is what lets Publish and UnSubscribe run while streams are
    // open.
    changed_.wait(lock, [&] { return stopping_ || !writers_.contains(request->sub_name()); });
    writers_.erase(request->sub_name());
    return grpc::Status::OK;
}

grpc::Status plain_pubsub_service::UnSubscribe(grpc::ServerContext*, const data_comm::UnSubscribeRequest* request,
                                               Message* reply)
{
    std::lock_guard lock(lock_);
    writers_.erase(request->sub_name());
    changed_.notify_all();
    reply->set_text("UnSubscribe success!");
    return grpc::Status::OK;
}

grpc::Status plain_pubsub_service::Publish(grpc::ServerContext*, const data_comm::PublishRequest* request, Message*)
{
    Message message;
    message.set_text(request->data());
    std::lock_guard lock(lock_);
    for (const auto& [name, subscriber] : writers_)
        if ((request->topic() & subscriber.topic) != 0)
            subscriber.writer->Write(message);
    return grpc::Status::OK;
}

void plain_pubsub_service::stop()
{
    std::lock_guard lock(lock_);
    stopping_ = true;
    changed_.notify_all();
}
