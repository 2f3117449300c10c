#pragma once

#include "comm_api.grpc.pb.h"

#include <grpcpp/grpcpp.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

// The straightforward service the fan-out is measured against: every Publish call writes
// synchronously to each matching stream under one lock; Subscribe calls just wait.
class plain_pubsub_service final : public data_comm::SubManager::Service {
public:
    grpc::Status Subscribe(grpc::ServerContext* context, const data_comm::SubscribeRequest* request,
                           grpc::ServerWriter<data_comm::Message>* writer) override;
    grpc::Status UnSubscribe(grpc::ServerContext* context, const data_comm::UnSubscribeRequest* request,
                             data_comm::Message* reply) override;
    grpc::Status Publish(grpc::ServerContext* context, const data_comm::PublishRequest* request,
                         data_comm::Message* reply) override;
    void stop();

private:
    struct entry {
        int32_t topic;
        grpc::ServerWriter<data_comm::Message>* writer;
    };
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::string, entry> writers_;
    bool stopping_ = false;
};
