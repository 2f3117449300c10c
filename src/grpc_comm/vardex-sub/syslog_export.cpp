/*
 * Carries lines from the agent's subscription to a syslog sink, in sessions that are repeated
 * while the agent comes and goes. A session opens a stream, skips keepalives, turns the other
 * messages into syslog messages and passes them to the sink, which may block while its receiver is
 * away. export_state outlives the sessions and holds the counts and what has already been
 * reported. On a stop signal the watcher thread raises the flag, which ends waits, and then
 * cancels the current stream to end a pending read.
 */
#include "grpc_comm/vardex-sub/syslog_export.hpp"

#include "grpc_comm/pubsub_client.hpp"
#include "grpc_comm/pubsub_server.hpp"
#include "grpc_comm/vardex-sub/stop_flag.hpp"
#include "grpc_comm/vardex-sub/stop_signal_watch.hpp"
#include "grpc_comm/vardex-sub/syslog_message.hpp"
#include "grpc_comm/vardex-sub/syslog_socket.hpp"
#include "grpc_comm/vardex-sub/syslog_tcp.hpp"
#include "grpc_comm/vardex-sub/terminal_text.hpp"
#include "libs/paths.hpp"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <mutex>

namespace data_comm {
namespace {

constexpr std::chrono::seconds retry_period{1};

// The subscription being read, so a stop signal can end its pending read.
class current_stream {
public:
    void set(PubSubClient* client)
    {
        std::lock_guard lock(mutex_);
        client_ = client;
    }
    void cancel()
    {
        // The lock is held through cancel_stream, so set(nullptr) waits for it and the client
        // cannot be destroyed in the middle of the call.
        std::lock_guard lock(mutex_);
        if (client_)
            client_->cancel_stream();
    }

private:
    std::mutex mutex_;
    PubSubClient* client_ = nullptr;
};

enum class session_end { stopped, count_reached, lost };

struct export_state {
    const sub_options& options;
    std::unique_ptr<syslog_sink> sink;
    syslog_origin origin;
    stop_flag stop;
    current_stream stream;
    uint64_t sent = 0;
    uint64_t lost = 0; // lines the agent reported this exporter missed
    bool connected_once = false;
    bool complained = false; // about the agent being unreachable, since the last connection
};

void leave(PubSubClient& client, MessageReader& reader)
{
    std::string reply;
    client.unsubscribe_quietly(reply);
    // The cancel comes before finish_stream because gRPC yields a call's final status only once
    // the call has ended.
    client.cancel_stream();
    client.finish_stream(reader);
}

// One subscription, from Subscribe to its end.
session_end run_session(export_state& state)
{
    PubSubClient client;
    client.connect(grpc::CreateChannel(server_address(), grpc::InsecureChannelCredentials()));
    state.stream.set(&client);
    // Destroyed before `client`, as it is declared later, so on every return the pointer is
    // cleared while the client still exists.
    struct clear_on_exit {
        current_stream& stream;
        ~clear_on_exit() { stream.set(nullptr); }
    } clear{state.stream};
    // Checked after set: a signal that came earlier found no client to cancel, but had already
    // raised the flag.
    if (state.stop.raised())
        return session_end::stopped;

    PubSubClient::opened_stream opened = client.open_stream(static_cast<int32_t>(state.options.topic));
    if (!opened.reader) {
        if (!state.complained) {
            if (opened.first_text.empty())
                std::fprintf(stderr, "vardex-sub: the agent is not reachable (no service on %s); retrying\n",
                             server_socket_path().c_str());
            else
                std::fprintf(stderr, "vardex-sub: the agent refused the subscription: %s; retrying\n",
                             opened.first_text.c_str());
            state.complained = true;
        }
        return session_end::lost;
    }
    std::fprintf(stderr, "vardex-sub: %s the agent on %s\n", state.connected_once ? "regained" : "connected to",
                 server_socket_path().c_str());
    state.connected_once = true;
    state.complained = false;

    Message message;
    while (opened.reader->Read(&message)) {
        if (message.text() == "keepalive")
            continue;
        // A loss is sent on like a line, so the collector sees the gap too.
        if (message.has_lost()) {
            state.lost += message.lost().count();
            std::fprintf(stderr, "vardex-sub: the agent reports %" PRIu64 " lines lost (%s), %" PRIu64 " in all\n",
                         static_cast<std::uint64_t>(message.lost().count()),
                         terminal_text(message.lost().cause()).c_str(), state.lost);
        }
        // A false result alone does not end the session: a message too large for the socket is
        // dropped and reading goes on.
        if (!state.sink->send(syslog_message(state.origin, message), state.stop) && state.stop.raised())
            break;
        if (state.options.count != 0 && ++state.sent == state.options.count) {
            leave(client, *opened.reader);
            return session_end::count_reached;
        }
    }
    // Read also fails when the watcher cancelled the stream, so the flag tells a requested stop
    // from a lost agent.
    if (state.stop.raised()) {
        leave(client, *opened.reader);
        return session_end::stopped;
    }
    const grpc::Status status = client.finish_stream(*opened.reader);
    std::fprintf(stderr, "vardex-sub: lost the agent%s%s; reconnecting\n", status.ok() ? "" : ": ",
                 status.error_message().c_str());
    // The loss was just reported, so failed attempts until the next connection stay silent.
    state.complained = true;
    return session_end::lost;
}

} // namespace

int run_syslog_export(const sub_options& options)
{
    std::unique_ptr<syslog_sink> sink;
    if (!options.syslog_tcp_host.empty())
        sink = std::make_unique<syslog_tcp>(options.syslog_tcp_host, options.syslog_tcp_port, retry_period);
    else
        sink = std::make_unique<syslog_socket>(
            options.syslog_path.empty() ? vardex::libs::root_path("/dev/log") : options.syslog_path, retry_period);
    export_state state{options, std::move(sink), local_syslog_origin(options.facility), {}, {}};
    // Declared after `state`, so its destructor joins the watcher thread while the state used by
    // the callback still exists.
    stop_signal_watch signals([&state] {
        state.stop.raise();
        state.stream.cancel();
    });
    while (run_session(state) == session_end::lost) {
        if (state.stop.wait_for(retry_period))
            break;
    }
    return 0;
}

} // namespace data_comm
