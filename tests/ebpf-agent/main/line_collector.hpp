#pragma once

#include "grpc_comm/pubsub_client.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vardex::agent::test {

// A subscriber on the agent's socket that gathers every line of its stream in the background.
class line_collector {
public:
    line_collector(const std::filesystem::path& socket, std::int32_t topic);
    ~line_collector();
    line_collector(const line_collector&) = delete;
    line_collector& operator=(const line_collector&) = delete;

    bool subscribed() const { return reader_ != nullptr; }
    std::vector<std::string> lines();
    // Waits until some line satisfies `match`; false when the stream ended or time ran out first.
    bool wait_for(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds limit);
    bool wait_for_text(const std::string& part, std::chrono::milliseconds limit);

private:
    void read_all();

    data_comm::PubSubClient client_;
    std::unique_ptr<data_comm::MessageReader> reader_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool ended_ = false;
    std::thread reader_thread_;
};

} // namespace vardex::agent::test
