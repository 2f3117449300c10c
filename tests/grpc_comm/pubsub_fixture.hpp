#pragma once

#include "grpc_comm/pubsub_server.hpp"
#include "grpc_comm/pubsub_service.hpp"

#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace pubsub_test {

// A fresh service listening on the agent's socket path under a temporary VARDEX_ROOT.
class served_root : public ::testing::Test {
protected:
    // Tests of cutting off stalled subscribers shorten the wait before it.
    explicit served_root(std::chrono::milliseconds stream_write_limit =
                             data_comm::PubSubServiceImpl::default_stream_write_limit)
        : stream_write_limit_(stream_write_limit)
    {
    }

    void SetUp() override
    {
        char pattern[] = "/tmp/vardex-pubsub-XXXXXX";
        root_ = mkdtemp(pattern);
        ASSERT_FALSE(root_.empty());
        std::filesystem::create_directories(root_ + "/var/run");
        setenv("VARDEX_ROOT", root_.c_str(), 1);
        start_server();
    }

    void TearDown() override
    {
        stop_server();
        unsetenv("VARDEX_ROOT");
        std::filesystem::remove_all(root_);
    }

    void start_server()
    {
        service_ = std::make_unique<data_comm::PubSubServiceImpl>(stream_write_limit_);
        server_thread_ = std::thread([this] { service_->serve(data_comm::server_socket_path()); });
        ASSERT_TRUE(service_->wait_serving(std::chrono::seconds(30)));
    }

    void stop_server()
    {
        if (!service_)
            return;
        service_->stop();
        server_thread_.join();
        service_.reset();
    }

    std::shared_ptr<grpc::Channel> channel()
    {
        return grpc::CreateChannel(data_comm::server_address(), grpc::InsecureChannelCredentials());
    }

    const std::chrono::milliseconds stream_write_limit_;
    std::string root_;
    std::unique_ptr<data_comm::PubSubServiceImpl> service_;
    std::thread server_thread_;
};

// One Subscribe call made with the bare stub, so tests see every item and status as sent.
struct raw_subscription {
    raw_subscription(data_comm::SubManager::Stub& stub, int32_t topic, const std::string& name,
                     bool text_only = false)
    {
        data_comm::SubscribeRequest request;
        request.set_topic(topic);
        request.set_sub_name(name);
        request.set_text_only(text_only);
        reader = stub.Subscribe(&context, request);
    }
    ~raw_subscription()
    {
        if (finished)
            return;
        context.TryCancel();
        data_comm::Message discarded;
        while (reader->Read(&discarded)) {
        }
        reader->Finish();
    }

    // The next item's text, or "<ended>" once the stream is over.
    std::string next()
    {
        data_comm::Message message;
        return reader->Read(&message) ? message.text() : std::string("<ended>");
    }

    // The next item whole; nothing once the stream is over.
    std::optional<data_comm::Message> next_message()
    {
        data_comm::Message message;
        if (!reader->Read(&message))
            return std::nullopt;
        return message;
    }

    // The next item that is not a keep-alive.
    std::string next_data()
    {
        std::string text;
        do
            text = next();
        while (text == "keepalive");
        return text;
    }

    // Reads the acceptance and the immediate keep-alive.
    void expect_accepted()
    {
        EXPECT_EQ(next().compare(0, 6, "topic:"), 0);
        EXPECT_EQ(next(), "keepalive");
    }

    grpc::Status finish()
    {
        finished = true;
        data_comm::Message discarded;
        while (reader->Read(&discarded)) {
        }
        return reader->Finish();
    }

    grpc::ClientContext context;
    std::unique_ptr<grpc::ClientReader<data_comm::Message>> reader;
    bool finished = false;
};

} // namespace pubsub_test
