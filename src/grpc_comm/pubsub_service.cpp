/*
 * Keeps a table of subscribers and hands each published line to the queues of those whose topic
 * bits match. Subscribe() registers through admit() and then stays in drain(), which moves lines
 * from its own outbox to the stream; publishers only push, so stream writes happen outside
 * table_lock_. That lock guards the subscriber tables, the mask, the observers and the counts for
 * absent subscribers, and the private helpers that touch them expect it to be held. stopping_ and
 * server_mutex_ coordinate serve() with stop(), which may come in either order.
 */
#include "grpc_comm/pubsub_service.hpp"

#include "grpc_comm/connection_limit.hpp"
#include "grpc_comm/event_fields.hpp"
#include "grpc_comm/peer_credentials.hpp"
#include "grpc_comm/print_line.hpp"
#include "grpc_comm/socket_listener.hpp"

#include <grpcpp/server_posix.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace data_comm {
namespace {

using clock = subscriber_outbox::clock;

// How often an idle stream checks whether its client has gone away.
constexpr std::chrono::milliseconds cancel_poll{500};
// Bound on stop: calls still running after this are cancelled by the library.
constexpr std::chrono::seconds shutdown_grace{1};

const shared_line& keepalive_line()
{
    static const shared_line line = make_shared_line("keepalive");
    return line;
}

// A message on its way to one stream.
struct outgoing {
    shared_line line;
    std::uint64_t seq = 0;
    std::uint64_t lost = 0; // when not 0, the message announces this many lost lines
    loss_cause cause = loss_cause::queue_full;
};

outgoing loss_announcement(std::uint64_t lost, loss_cause cause)
{
    return {make_shared_line(loss_notice(lost, cause)), 0, lost, cause};
}

// Reuses `message`'s storage: the field messages and their strings stay allocated across lines.
void fill(Message& message, const outgoing& out, bool with_fields)
{
    const vardex::libs::event_line& line = *out.line;
    message.Clear();
    message.set_text(line.text);
    if (with_fields)
        add_fields(*message.mutable_fields(), line);
    message.set_seq(out.seq);
    if (out.lost != 0) {
        message.mutable_lost()->set_count(out.lost);
        message.mutable_lost()->set_cause(std::string(loss_cause_name(out.cause)));
    }
}

// The spans of `fields` in `text`, when they lay it out exactly: "label:value" joined by spaces.
// A line published without fields has none.
std::optional<std::vector<vardex::libs::field_span>>
spans_of(std::string_view text, const google::protobuf::RepeatedPtrField<EventField>& fields)
{
    // For example, "a:1 b:2" with fields a=1 and b=2 gives the spans {0,1,3} and {4,5,7}: start,
    // colon and end, the end being one past the value. The walk then stands at 7, the text's
    // length; leftover text is refused.
    std::vector<vardex::libs::field_span> spans;
    // An empty vector means a valid line without fields, which the caller must tell from nullopt,
    // a mismatch.
    if (fields.empty())
        return spans;
    spans.reserve(static_cast<std::size_t>(fields.size()));
    std::size_t at = 0;
    for (const EventField& field : fields) {
        if (!spans.empty() && (at >= text.size() || text[at++] != ' '))
            return std::nullopt;
        const std::string& label = field.label();
        const std::string& value = field.value();
        // The order of these tests matters: a label match proves that at + label.size() lies
        // within the text, and the colon proves that the position after it does, so no substr()
        // starts past the end and throws. Labels may hold neither colon nor space, while values
        // may hold both.
        if (label.empty() || label.find_first_of(": ") != std::string::npos ||
            text.substr(at, label.size()) != label || text.substr(at + label.size(), 1) != ":" ||
            text.substr(at + label.size() + 1, value.size()) != value)
            return std::nullopt;
        const auto begin = static_cast<std::uint32_t>(at);
        const auto colon = static_cast<std::uint32_t>(at + label.size());
        at += label.size() + 1 + value.size();
        spans.push_back({begin, colon, static_cast<std::uint32_t>(at)});
    }
    if (at != text.size())
        return std::nullopt;
    return spans;
}

grpc::Status internal(const std::string& message)
{
    return grpc::Status(grpc::StatusCode::INTERNAL, message);
}

grpc::Status reserved_topic()
{
    return internal("topic 0 is reserved for the server's announcements");
}

Message make_message(std::string_view text)
{
    Message message;
    message.set_text(std::string(text));
    return message;
}

std::string status_text(const grpc::Status& status)
{
    return std::to_string(static_cast<int>(status.error_code())) + ": " + status.error_message();
}

// Client names are any bytes of any length: logs show a bounded, escaped prefix.
std::string shown_name(const std::string& name)
{
    constexpr std::size_t shown = 64;
    return name.size() <= shown ? name : name.substr(0, shown) + "...";
}

bool write_batch(grpc::ServerWriter<Message>* writer, std::deque<outgoing>& batch, Message& message, bool opened,
                 bool with_fields)
{
    // Hold all but the last line in the transport, so a burst leaves in few socket writes; the
    // stream's first message goes alone, since a held one would wait with its headers.
    const auto buffered = grpc::WriteOptions().set_buffer_hint();
    // With three messages on a stream not yet opened, the first is sent at once, the second held
    // and the third sent, which flushes it. A failed write leaves the batch uncleared; drain()
    // then ends the stream.
    for (std::size_t i = 0; i < batch.size(); ++i) {
        fill(message, batch[i], with_fields);
        const bool hold = i + 1 < batch.size() && (opened || i > 0);
        if (!writer->Write(message, hold ? buffered : grpc::WriteOptions()))
            return false;
    }
    batch.clear();
    return true;
}

} // namespace

PubSubServiceImpl::PubSubServiceImpl(std::chrono::milliseconds stream_write_limit)
    : stream_watchdog_(stream_write_limit), wake_fd_(::eventfd(0, EFD_CLOEXEC))
{
}

PubSubServiceImpl::~PubSubServiceImpl()
{
    bool running;
    {
        std::lock_guard lock(server_mutex_);
        running = server_ != nullptr;
    }
    if (running && !stopping_)
        stop();
    ::close(wake_fd_);
}

grpc::Status PubSubServiceImpl::Subscribe(grpc::ServerContext* context, const SubscribeRequest* request,
                                          grpc::ServerWriter<Message>* writer)
{
    auto sub = std::make_shared<subscription>(request->sub_name(), request->topic(), peer_credentials(*context),
                                              context->peer());
    sub->text_only = request->text_only();
    const char* refusal;
    {
        // Only the table work is under the lock; the refusal is written after it is released, so a
        // client slow to read it cannot hold up publishers.
        std::lock_guard lock(table_lock_);
        refusal = admit(sub);
    }
    if (refusal != nullptr) {
        ++refused_subscriptions_;
        const write_watchdog::armed watched(refusal_watchdog_, *context);
        writer->Write(make_message(refusal));
        // The status text is the reply without its exclamation mark.
        std::string status_message = refusal;
        if (status_message.ends_with('!'))
            status_message.pop_back();
        return internal(status_message);
    }
    return drain(sub, context, writer);
}

// Runs under table_lock_ and returns the refusal text, or null once the subscription is in the
// table. The name is the table's key, so a second live subscription under it is refused whatever
// its topic.
const char* PubSubServiceImpl::admit(const subscription_ptr& sub)
{
    const bool by_root = sub->peer && sub->peer->uid == 0;
    if (connection_num_ >= (by_root ? max_subscriptions : max_unprivileged_subscriptions))
        return "over max connection number!";
    if (sub_writers_.contains(sub->name))
        return "this client name already subscribe the topic";

    // The acceptance leaves first, from the subscription's own writer, outside this lock.
    sub->outbox.push_unnumbered(make_shared_line("topic: " + std::to_string(sub->topic) + " Subscribe success!"));
    sub->outbox.push_unnumbered(keepalive_line());
    if (sub->peer) {
        // The count gathered for this user and topic since an earlier stream was lost moves to the
        // new subscription and leaves absent_, so fan_out() stops adding to it and one subscriber
        // alone is told.
        if (const auto absent = absent_.find({sub->peer->uid, sub->topic}); absent != absent_.end()) {
            sub->missed_while_absent = absent->second;
            absent_.erase(absent);
        }
    }
    print_line(stdout, "Subscribe " + shown_name(sub->name) + " ok");
    sub_writers_.emplace(sub->name, sub);
    ++connection_num_;
    sub_topics_.emplace(sub->name, sub->topic);
    set_mask(subscribed_mask_ | sub->topic);
    // Control subscribers get the mask again even when the new topic adds no bits to it; a
    // subscription to topic 0 itself changes nothing and is not announced.
    if (sub->topic != 0) {
        const grpc::Status status = announce_mask();
        if (!status.ok())
            print_line(stderr, "Subscribe Error: " + status_text(status));
    }
    return nullptr;
}

// Each round waits for queued lines, turns them into messages with any loss notices placed before
// the line they precede, and writes them as one batch. It ends when the outbox is closed and
// nothing is left, when a write fails, or when the client is found gone.
grpc::Status PubSubServiceImpl::drain(const subscription_ptr& sub, grpc::ServerContext* context,
                                      grpc::ServerWriter<Message>* writer)
{
    std::deque<subscriber_outbox::item> taken;
    std::deque<outgoing> batch;
    Message message;
    auto next_keepalive = clock::now() + keepalive_interval;
    for (;;) {
        // Checked on each round, so a subscription admitted after stop() walked the table still
        // gets its outbox closed.
        if (stopping_)
            sub->outbox.close();
        // The deadline is the earlier of the next keepalive and 500 ms from now, so an idle stream
        // still comes round to the cancellation check below.
        sub->outbox.take(taken, std::min(next_keepalive, clock::now() + cancel_poll));
        for (auto& [line, seq, lost_before, ring_lost] : taken) {
            // Told after the acceptance, before the subscription's first line.
            if (seq != 0 && sub->missed_while_absent != 0)
                batch.push_back(loss_announcement(std::exchange(sub->missed_while_absent, 0), loss_cause::cut_off));
            // Control readers expect numbers; a newer mask follows, so they are not told.
            if (lost_before != 0 && sub->topic != 0)
                batch.push_back(loss_announcement(lost_before, loss_cause::queue_full));
            if (ring_lost != 0)
                batch.push_back({std::move(line), 0, ring_lost, loss_cause::ring_full});
            else
                batch.push_back({std::move(line), seq});
        }
        // Covers a round that took no numbered line, so a returning subscriber hears of its loss
        // without waiting for the next event; the exchange to 0 keeps it from being told twice.
        if (sub->missed_while_absent != 0)
            batch.push_back(loss_announcement(std::exchange(sub->missed_while_absent, 0), loss_cause::cut_off));
        taken.clear();
        // A control subscriber that lost announcements is sent the mask as it stands, say "6",
        // which makes up for the ones it missed; the mask is read under table_lock_.
        if (const uint64_t lost = sub->outbox.take_dropped(); lost != 0) {
            if (sub->topic == 0) {
                std::lock_guard lock(table_lock_);
                batch.push_back({make_shared_line(std::to_string(subscribed_mask_))});
            } else {
                batch.push_back(loss_announcement(lost, loss_cause::queue_full));
            }
        }
        const auto now = clock::now();
        if (now >= next_keepalive) {
            batch.push_back({keepalive_line()});
            next_keepalive = now + keepalive_interval;
        }
        if (batch.empty()) {
            if (sub->outbox.closed())
                break;
            if (!context->IsCancelled())
                continue;
            return lose(sub, false);
        }
        // Armed for this round's write only: it goes out of scope at the end of the loop body, so
        // the waiting in take() does not count against the limit.
        const write_watchdog::armed watched(stream_watchdog_, *context);
        if (!write_batch(writer, batch, message, sub->opened, !sub->text_only)) {
            // A failure in the very first batch counts as a subscription that never opened: it is
            // removed without an absent_ entry, so no missed lines are counted for it.
            if (!sub->opened) {
                print_line(stderr, "Failed to write the initial message");
                sub->outbox.close();
                std::lock_guard lock(table_lock_);
                end_subscription(sub);
                return internal("Failed to write the message");
            }
            return lose(sub, watched.fired());
        }
        sub->opened = true;
    }
    if (stopping_) {
        print_line(stdout, shown_name(sub->name) + " is dead");
        std::lock_guard lock(table_lock_);
        end_subscription(sub);
    }
    return grpc::Status::OK;
}

grpc::Status PubSubServiceImpl::lose(const subscription_ptr& sub, bool cut_off)
{
    sub->outbox.close();
    std::lock_guard lock(table_lock_);
    if (!end_subscription(sub))
        return grpc::Status::OK; // unsubscribed meanwhile
    print_line(stderr, "Failed to write to a subscriber: " + shown_name(sub->name) +
                           (cut_off ? " (cut off: it stopped reading)" : ""));
    if (sub->peer && sub->topic != 0) {
        // When absent_ is full and this key is new, one entry is given up to make room, which
        // bounds the table. try_emplace leaves a count already running for the same user and topic
        // as it is.
        if (absent_.size() >= max_absent_subscribers && !absent_.contains({sub->peer->uid, sub->topic}))
            absent_.erase(absent_.begin());
        absent_.try_emplace({sub->peer->uid, sub->topic}, 0);
    }
    return internal("writer is lose!");
}

bool PubSubServiceImpl::may_unsubscribe(const subscription& sub, const grpc::ServerContext& caller) const
{
    const std::optional<ucred> peer = peer_credentials(caller);
    if (!peer)
        return false;
    if (peer->uid == 0)
        return true;
    // The user must match and the call must come over the connection that subscribed, so two
    // programs of one user cannot end each other's streams.
    return sub.peer && sub.peer->uid == peer->uid && sub.connection == caller.peer();
}

grpc::Status PubSubServiceImpl::UnSubscribe(grpc::ServerContext* context, const UnSubscribeRequest* request,
                                            Message* reply)
{
    const std::string& name = request->sub_name();
    std::lock_guard lock(table_lock_);
    if (connection_num_ <= 0) {
        reply->set_text("connection_num <= 0, don't UnSubscribe!");
        return internal("connection_num <= 0, Failed to UnSubscribe topic!");
    }
    const auto it = sub_writers_.find(name);
    // Another connection's subscription looks like none at all: names show in the logs.
    if (it != sub_writers_.end() && !may_unsubscribe(*it->second, *context)) {
        print_line(stderr, "UnSubscribe " + shown_name(name) + " refused: not a subscription of the caller's connection");
        reply->set_text("don't exist the reader");
        return internal("Failed to UnSubscribe reader!");
    }
    if (!remove_subscriber(name)) {
        reply->set_text("don't exist the reader");
        return internal("Failed to UnSubscribe reader!");
    }
    forget_topic(name, "UnSubscribe Error: ");
    reply->set_text("UnSubscribe success!");
    return grpc::Status::OK;
}

grpc::Status PubSubServiceImpl::Publish(grpc::ServerContext* context, const PublishRequest* request, Message*)
{
    const std::optional<ucred> peer = peer_credentials(*context);
    if (!peer || !may_publish(*peer)) {
        const std::string who = peer ? "pid " + std::to_string(peer->pid) + " uid " + std::to_string(peer->uid)
                                     : "unknown peer " + context->peer();
        print_line(stderr, "Publish on topic " + std::to_string(request->topic()) + " refused for " + who);
        ++refused_publications_;
        return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "only root and the agent may publish");
    }
    auto spans = spans_of(request->data(), request->fields());
    if (!spans)
        return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "the fields do not lay out the text");
    return publish_checked(request->topic(), {request->data(), std::move(*spans)});
}

grpc::Status PubSubServiceImpl::publish_local(int32_t topic, std::string_view data)
{
    return publish_checked(topic, {std::string(data), {}});
}

grpc::Status PubSubServiceImpl::publish_local(int32_t topic, vardex::libs::event_line line)
{
    return publish_checked(topic, std::move(line));
}

grpc::Status PubSubServiceImpl::publish_checked(int32_t topic, vardex::libs::event_line line)
{
    // Topic 0 switches the agent's probes; only the server's own announcements may use it.
    if (topic == 0)
        return reserved_topic();
    std::lock_guard lock(table_lock_);
    return fan_out(topic, std::move(line));
}

grpc::Status PubSubServiceImpl::publish_local_batch(std::vector<std::pair<int32_t, vardex::libs::event_line>>& batch)
{
    // The lock is held across the whole batch, so no other publication lands between its lines. A
    // topic 0 entry is refused while the rest still go out, and the last failure is returned.
    grpc::Status status;
    std::lock_guard lock(table_lock_);
    for (auto& [topic, line] : batch) {
        grpc::Status one = topic == 0 ? reserved_topic() : fan_out(topic, std::move(line));
        if (!one.ok())
            status = std::move(one);
    }
    return status;
}

grpc::Status PubSubServiceImpl::fan_out(int32_t topic, vardex::libs::event_line line)
{
    shared_line shared;
    for (const auto& [name, sub] : sub_writers_) {
        // Topics are bit sets: a line on topic 4 reaches a subscriber of 6, since 4 & 6 is 4, but
        // not one of 2. Topic 0 shares no bit with anything and is matched only with subscribers
        // of 0.
        if ((topic & sub->topic) == 0 && !(topic == 0 && sub->topic == 0))
            continue;
        // The line is moved into shared storage at the first match and later matches push the same
        // pointer, so it is stored once, and not at all when nobody listens.
        if (!shared)
            shared = std::make_shared<const vardex::libs::event_line>(std::move(line));
        const auto pushed = topic == 0 ? sub->outbox.push_unnumbered(shared) : sub->outbox.push(shared);
        if (pushed == subscriber_outbox::push_result::dropped)
            ++lost_queue_full_;
    }
    if (topic != 0)
        for (auto& [absent, missed] : absent_)
            if ((absent.second & topic) != 0) {
                ++missed;
                ++lost_cut_off_;
            }
    return grpc::Status::OK;
}

void PubSubServiceImpl::announce_ring_loss(int32_t topic, uint64_t count)
{
    if (topic == 0 || count == 0)
        return;
    std::lock_guard lock(table_lock_);
    for (const auto& [name, sub] : sub_writers_)
        if ((topic & sub->topic) != 0)
            sub->outbox.push_ring_loss(count);
}

grpc::Status PubSubServiceImpl::announce_mask()
{
    return fan_out(0, {std::to_string(subscribed_mask_), {}});
}

// Needs table_lock_ held. Observers are called under it and only on a real change, so a slow
// observer holds up publishing and subscribing.
void PubSubServiceImpl::set_mask(int32_t mask)
{
    if (mask == subscribed_mask_)
        return;
    subscribed_mask_ = mask;
    for (const auto& [id, observer] : mask_observers_)
        observer(mask);
}

uint64_t PubSubServiceImpl::observe_mask(mask_observer observer)
{
    std::lock_guard lock(table_lock_);
    // First call and registration share one lock hold, so no change of the mask falls between them
    // unseen.
    observer(subscribed_mask_);
    const uint64_t id = next_observer_++;
    mask_observers_.emplace(id, std::move(observer));
    return id;
}

void PubSubServiceImpl::stop_observing_mask(uint64_t id)
{
    // Observers run under this lock, so once it is released the removed one is neither running nor
    // called again.
    std::lock_guard lock(table_lock_);
    mask_observers_.erase(id);
}

bool PubSubServiceImpl::remove_subscriber(const std::string& name)
{
    print_line(stdout, "UnSubscribe " + shown_name(name) + " ok");
    const auto it = sub_writers_.find(name);
    if (it == sub_writers_.end())
        return false;
    // Closing the outbox makes the subscriber's own drain() finish; the shared pointer it holds
    // keeps the subscription alive after the erase.
    it->second->outbox.close();
    sub_writers_.erase(it);
    --connection_num_;
    return true;
}

void PubSubServiceImpl::forget_topic(const std::string& name, const char* error_prefix)
{
    const auto found = sub_topics_.find(name);
    if (found == sub_topics_.end())
        return;
    const int32_t topic = found->second;
    sub_topics_.erase(found);
    int32_t still_used = 0;
    for (const auto& [other, other_topic] : sub_topics_)
        still_used |= other_topic;
    // Clears just the bits nobody else uses: with topics 6 and 2 the mask is 6; when 6 leaves,
    // still_used is 2, 6 & ~2 is 4 and 6 ^ 4 leaves 2. The entry must be erased before the loop,
    // or its own bits would count as used.
    set_mask(subscribed_mask_ ^ (sub_topics_.empty() ? topic : (topic & ~still_used)));
    if (topic == 0)
        return;
    const grpc::Status status = announce_mask();
    if (!status.ok())
        print_line(stderr, error_prefix + status_text(status));
}

bool PubSubServiceImpl::end_subscription(const subscription_ptr& sub)
{
    const auto it = sub_writers_.find(sub->name);
    // The name may since have been unsubscribed and taken by a newer subscription, so the pointer
    // is compared too; otherwise a dying stream would remove its successor.
    if (it == sub_writers_.end() || it->second != sub)
        return false;
    sub_writers_.erase(it);
    --connection_num_;
    forget_topic(sub->name, "Subscribe Error: ");
    return true;
}

void PubSubServiceImpl::serve(const std::string& socket_path)
{
    // Our own listener: the socket's owner and mode are in place before anyone can connect.
    const int listener = open_listening_socket(socket_path);
    std::unique_ptr<grpc::Server> built;
    if (listener >= 0) {
        grpc::ServerBuilder builder;
        builder.RegisterService(this);
        built = builder.BuildAndStart();
    }
    grpc::Server* running = nullptr;
    {
        // stop() sets stopping_ before it takes this mutex, so either it finds server_ here or
        // this block sees stopping_; a stop that comes early is not lost.
        std::lock_guard lock(server_mutex_);
        if (built) {
            server_ = std::move(built);
            running = server_.get();
            serving_ = true;
            if (stopping_)
                running->Shutdown();
        } else {
            // Without a listener or a built server, this releases wait_serving() at once with
            // false instead of letting it run to its timeout.
            serve_finished_ = true;
        }
    }
    server_state_changed_.notify_all();
    if (running) {
        connection_limit limit(max_connections_per_user);
        if (!stopping_)
            for (int fd = accept_next(listener, wake_fd_); fd >= 0; fd = accept_next(listener, wake_fd_)) {
                if (limit.admit(fd)) {
                    grpc::AddInsecureChannelFromFd(running, fd);
                } else {
                    ++refused_connections_;
                    ::close(fd);
                }
            }
        running->Wait();
    }
    if (listener >= 0)
        ::close(listener);
}

bool PubSubServiceImpl::wait_serving(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(server_mutex_);
    server_state_changed_.wait_for(lock, timeout, [this] { return serving_ || serve_finished_; });
    return serving_;
}

void PubSubServiceImpl::stop()
{
    stopping_ = true;
    {
        std::lock_guard lock(table_lock_);
        for (const auto& [name, sub] : sub_writers_)
            sub->outbox.close();
    }
    const uint64_t one = 1;
    // Ends the accept loop; a wake-up before serve() starts it keeps it from starting.
    [[maybe_unused]] const ssize_t woken = ::write(wake_fd_, &one, sizeof one);
    std::lock_guard lock(server_mutex_);
    if (server_)
        server_->Shutdown(std::chrono::system_clock::now() + shutdown_grace);
}

uint64_t PubSubServiceImpl::lines_lost(loss_cause cause) const
{
    return cause == loss_cause::queue_full ? lost_queue_full_.load() : lost_cut_off_.load();
}

int32_t PubSubServiceImpl::subscription_count() const
{
    std::lock_guard lock(table_lock_);
    return connection_num_;
}

int32_t PubSubServiceImpl::subscribed_mask() const
{
    std::lock_guard lock(table_lock_);
    return subscribed_mask_;
}

} // namespace data_comm
