/*
 * Subscribes to one topic over the agent's Unix socket and gathers the text of each message on a
 * background thread. Tests look at the lines through copies or timed waits; lock_ guards the lines
 * and the end flag between the two sides.
 */
#include "line_collector.hpp"

#include <algorithm>

namespace vardex::agent::test {

line_collector::line_collector(const std::filesystem::path& socket, std::int32_t topic)
{
    client_.connect(grpc::CreateChannel("unix://" + socket.string(), grpc::InsecureChannelCredentials()));
    reader_ = client_.open_stream(topic).reader;
    if (reader_)
        reader_thread_ = std::thread([this] { read_all(); });
}

line_collector::~line_collector()
{
    if (reader_thread_.joinable()) {
        // Cancelling comes before the join, since read_all leaves its loop only when Read fails;
        // the stream is finished once nothing reads it.
        client_.cancel_stream();
        reader_thread_.join();
        client_.finish_stream(*reader_);
    }
}

void line_collector::read_all()
{
    data_comm::Message message;
    while (reader_->Read(&message)) {
        std::lock_guard guard(lock_);
        lines_.push_back(message.text());
        changed_.notify_all();
    }
    std::lock_guard guard(lock_);
    ended_ = true;
    changed_.notify_all();
}

std::vector<std::string> line_collector::lines()
{
    std::lock_guard guard(lock_);
    return lines_;
}

bool line_collector::wait_for(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds limit)
{
    std::unique_lock guard(lock_);
    // Lines that came before the call count too. The end of the stream also stops the wait, so the
    // second search decides the result.
    return changed_.wait_for(guard, limit, [&] {
        return ended_ || std::any_of(lines_.begin(), lines_.end(), match);
    }) && std::any_of(lines_.begin(), lines_.end(), match);
}

bool line_collector::wait_for_text(const std::string& part, std::chrono::milliseconds limit)
{
    return wait_for([&part](const std::string& line) { return line.find(part) != std::string::npos; }, limit);
}

} // namespace vardex::agent::test
