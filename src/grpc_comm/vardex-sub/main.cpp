// vardex-sub: watch the lines that the Vardex agent publishes.
#include "grpc_comm/pubsub_client.hpp"
#include "grpc_comm/pubsub_server.hpp"
#include "grpc_comm/vardex-sub/compact_output.hpp"
#include "grpc_comm/vardex-sub/delayed_flush.hpp"
#include "grpc_comm/vardex-sub/json_line.hpp"
#include "grpc_comm/vardex-sub/stop_signal_watch.hpp"
#include "grpc_comm/vardex-sub/sub_options.hpp"
#include "grpc_comm/vardex-sub/terminal_text.hpp"
#include "grpc_comm/vardex-sub/syslog_export.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using data_comm::PubSubClient;
using data_comm::stop_signal_watch;

constexpr int exit_usage = 2;

// A burst of lines leaves in a few large writes.
constexpr std::size_t output_buffer_bytes = 64 * 1024;
// A line waits about this long before it is flushed, unless the buffer fills up earlier.
constexpr std::chrono::milliseconds flush_delay{5};

// Lines are anyone's text and the output is often a terminal: nothing in them may act on it.
void write_out(std::string_view line, data_comm::delayed_flush& flush)
{
    // The length is passed along because a view need not end in a null byte.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    flush.written();
}

// Subscribes and prints until the agent ends the stream, the count is reached or a signal arrives.
// Returns 1 when the subscription fails or ends with an error, otherwise 0.
int watch_topic(const data_comm::sub_options& options)
{
    PubSubClient client;
    client.connect(grpc::CreateChannel(data_comm::server_address(), grpc::InsecureChannelCredentials()));
    // Plain lines are the text alone: the fields need not travel.
    const bool text_only = !options.json && !options.compact;
    PubSubClient::opened_stream opened = client.open_stream(static_cast<int32_t>(options.topic), text_only);
    // Without a reader there is no stream. The first text then tells the cases apart: an empty one
    // means the agent gave no answer, any other is its reason for refusing.
    if (!opened.reader) {
        const std::string socket = data_comm::server_socket_path();
        // gRPC reports a socket this user may not open as no service at all.
        if (opened.first_text.empty() && ::access(socket.c_str(), R_OK | W_OK) != 0 && errno == EACCES)
            std::fprintf(stderr,
                         "vardex-sub: permission denied on %s: only root and members of the group vardex may "
                         "subscribe\n",
                         socket.c_str());
        else if (opened.first_text.empty())
            std::fprintf(stderr, "vardex-sub: the agent is not running (no service on %s)\n", socket.c_str());
        else
            std::fprintf(stderr, "vardex-sub: the agent refused the subscription: %s\n",
                         data_comm::terminal_text(opened.first_text).c_str());
        return 1;
    }

    data_comm::compact_output compact(STDOUT_FILENO,
                                      data_comm::use_color(options.color, isatty(STDOUT_FILENO) == 1,
                                                           std::getenv("NO_COLOR")));
    bool count_reached = false;
    bool signalled;
    {
        // The callback cancels the stream, so that a Read waiting for the next message returns and
        // the loop can end.
        stop_signal_watch signals([&client] { client.cancel_stream(); });
        // Lives only in this block: its destructor writes out the remaining lines before the
        // closing exchange with the agent begins.
        data_comm::delayed_flush flush(stdout, flush_delay);
        data_comm::Message message;
        std::string shown;
        uint64_t printed = 0;
        while (opened.reader->Read(&message)) {
            // Keepalives are neither printed nor counted.
            if (message.text() == "keepalive")
                continue;
            // In the JSON and compact forms the view points into shown, which therefore has to
            // live until the line is written. Keeping it outside the loop also lets its memory be
            // used again.
            write_out(options.json      ? std::string_view(shown = data_comm::json_object(message))
                      : options.compact ? std::string_view(shown = compact.line(message))
                                        : data_comm::terminal_view(message.text(), shown),
                      flush);
            // A count of 0 means no limit. With a count of 3 the third line is still printed
            // before the loop ends.
            if (options.count != 0 && ++printed == options.count) {
                count_reached = true;
                break;
            }
        }
        // Has to be read while the watch exists. A signal and an end by the agent both just stop
        // the loop; this tells them apart below.
        signalled = signals.signalled();
    }
    // The end was wanted on this side. After a reached count the stream is still open, so it is
    // cancelled before it is finished, as finishing a gRPC call waits for its end. The status is
    // ignored, since a cancelled call does not report success.
    if (count_reached || signalled) {
        std::string reply;
        client.unsubscribe_quietly(reply);
        client.cancel_stream();
        client.finish_stream(*opened.reader);
        return 0;
    }
    // Here the agent closed the stream, so its status decides both the message and the exit code.
    const grpc::Status status = client.finish_stream(*opened.reader);
    std::fprintf(stderr, "vardex-sub: the agent ended the subscription%s%s\n", status.ok() ? "" : ": ",
                 status.error_message().c_str());
    return status.ok() ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    // Help counts only as the sole argument and goes to standard output with success; a usage
    // error below prints the same text to standard error.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(data_comm::sub_usage, stdout);
        return 0;
    }
    std::string error;
    const auto options = data_comm::parse_sub_options(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "vardex-sub: %s\n%s", error.c_str(), data_comm::sub_usage);
        return exit_usage;
    }
    // Comes before the channel and the flush thread are created, because a new thread inherits the
    // signal mask of its creator.
    stop_signal_watch::block_signals();
    if (options->syslog)
        return data_comm::run_syslog_export(*options);
    // setvbuf has to come before the first output to the stream. Full buffering holds lines back
    // on a terminal too, so watch_topic depends on delayed_flush to show them promptly.
    std::setvbuf(stdout, nullptr, _IOFBF, output_buffer_bytes);
    return watch_topic(*options);
}
