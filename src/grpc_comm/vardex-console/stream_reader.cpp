/*
 * Runs one subscription with a thread of its own. open() subscribes and starts the thread, read()
 * turns messages into queued events until the stream ends, and the destructor stops and joins it.
 * The screen's side meets the thread through the queue, the atomic flags and the reason under its
 * mutex.
 */
#include "grpc_comm/vardex-console/stream_reader.hpp"

#include "grpc_comm/vardex-sub/terminal_text.hpp"

#include <unistd.h>

#include <cerrno>

namespace data_comm::console {

std::unique_ptr<stream_reader> stream_reader::open(const std::string& socket_path, uint32_t topics,
                                                   std::string& error)
{
    // The constructor is private, out of reach of make_unique.
    std::unique_ptr<stream_reader> stream(new stream_reader);
    stream->client_.connect(grpc::CreateChannel("unix://" + socket_path, grpc::InsecureChannelCredentials()));
    PubSubClient::opened_stream opened = stream->client_.open_stream(static_cast<int32_t>(topics));
    // An access failure other than EACCES, such as a missing socket file, counts as an agent that
    // is not running. On failure reader_ stays empty, which tells the destructor that there is no
    // thread to join.
    if (!opened.reader) {
        // gRPC reports a socket this user may not open as no service at all.
        if (opened.first_text.empty() && ::access(socket_path.c_str(), R_OK | W_OK) != 0 && errno == EACCES)
            error = "permission denied on " + socket_path +
                    ": only root and members of the group vardex may subscribe";
        else if (opened.first_text.empty())
            error = "the agent is not running (no service on " + socket_path + ")";
        else
            error = "the agent refused the subscription: " + terminal_text(opened.first_text);
        return nullptr;
    }
    // Must be in place before the thread starts, since read() uses it at once.
    stream->reader_ = std::move(opened.reader);
    stream->thread_ = std::thread([raw = stream.get()] { raw->read(); });
    return stream;
}

stream_reader::~stream_reader()
{
    if (!reader_) // never subscribed
        return;
    // Set before the stream is cancelled, so that read() does not take our own stop for the
    // agent's.
    stopping_ = true;
    std::string reply;
    client_.unsubscribe_quietly(reply);
    // Ends a Read() that is still waiting; without it join() could block for as long as the stream
    // stays silent.
    client_.cancel_stream();
    thread_.join();
    client_.finish_stream(*reader_);
}

std::string stream_reader::end_reason() const
{
    std::lock_guard lock(reason_mutex_);
    return end_reason_;
}

void stream_reader::read()
{
    Message message;
    while (reader_->Read(&message)) {
        // The service's own messages (keep-alives, announcements) are numbered 0; its loss
        // announcements matter, the rest is no event.
        if (message.seq() == 0 && !message.has_lost())
            continue;
        queue_.push(event_of(message, wall_clock::now()));
    }
    if (!stopping_) {
        std::lock_guard lock(reason_mutex_);
        end_reason_ = "the agent ended the subscription";
    }
    // Set last, so whoever sees ended() return true also finds the reason already written.
    ended_ = true;
}

} // namespace data_comm::console
