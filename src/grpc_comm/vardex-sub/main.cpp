// vardex-sub: watch the lines that the Vardex agent publishes.
#include "grpc_comm/pubsub_client.hpp"
#include "grpc_comm/pubsub_server.hpp"
#include "grpc_comm/vardex-sub/json_line.hpp"
#include "grpc_comm/vardex-sub/sub_options.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <ctime>
#include <string>
#include <thread>

namespace {

using data_comm::PubSubClient;

constexpr int exit_usage = 2;

void write_out(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Waits for SIGINT or SIGTERM on its own thread and then cancels the stream the main thread reads.
class stop_signal_watch {
public:
    explicit stop_signal_watch(PubSubClient& client)
        : thread_([this, &client] { watch(client); })
    {
    }
    ~stop_signal_watch()
    {
        done_ = true;
        thread_.join();
    }
    bool signalled() const { return signalled_; }

    // Blocks the stop signals in the calling thread and every thread started after this.
    static void block_signals()
    {
        sigset_t set = stop_signals();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }

private:
    static sigset_t stop_signals()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        return set;
    }

    void watch(PubSubClient& client)
    {
        const sigset_t set = stop_signals();
        const timespec poll{0, 200'000'000};
        while (!done_) {
            if (sigtimedwait(&set, nullptr, &poll) > 0) {
                signalled_ = true;
                client.cancel_stream();
                return;
            }
        }
    }

    std::atomic<bool> done_{false};
    std::atomic<bool> signalled_{false};
    std::thread thread_;
};

int watch_topic(const data_comm::sub_options& options)
{
    PubSubClient client;
    client.connect(grpc::CreateChannel(data_comm::server_address(), grpc::InsecureChannelCredentials()));
    PubSubClient::opened_stream opened = client.open_stream(static_cast<int32_t>(options.topic));
    if (!opened.reader) {
        if (opened.first_text.empty())
            std::fprintf(stderr, "vardex-sub: the agent is not running (no service on %s)\n",
                         data_comm::server_socket_path().c_str());
        else
            std::fprintf(stderr, "vardex-sub: the agent refused the subscription: %s\n", opened.first_text.c_str());
        return 1;
    }

    bool count_reached = false;
    bool signalled;
    {
        stop_signal_watch signals(client);
        data_comm::Message message;
        uint64_t printed = 0;
        while (opened.reader->Read(&message)) {
            if (message.text() == "keepalive")
                continue;
            write_out(options.json ? data_comm::json_object(message.text()) : message.text());
            if (options.count != 0 && ++printed == options.count) {
                count_reached = true;
                break;
            }
        }
        signalled = signals.signalled();
    }
    if (count_reached || signalled) {
        std::string reply;
        client.unsubscribe_quietly(reply);
        client.cancel_stream();
        client.finish_stream(*opened.reader);
        return 0;
    }
    const grpc::Status status = client.finish_stream(*opened.reader);
    std::fprintf(stderr, "vardex-sub: the agent ended the subscription%s%s\n", status.ok() ? "" : ": ",
                 status.error_message().c_str());
    return status.ok() ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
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
    stop_signal_watch::block_signals();
    return watch_topic(*options);
}
