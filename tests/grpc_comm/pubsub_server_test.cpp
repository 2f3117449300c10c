/*
 * Checks the publish and subscribe service over its own socket: the items a subscriber reads, the
 * status that ends a call, and the service's counters. Calls go through a gRPC stub, while
 * publish_local and the counters are used directly on the service object in the same process.
 * Topics are bit masks, and a subscriber on topic 0 is told the combined mask of the others as
 * subscriptions come and go. The tests rely on the order of items, and reading such an
 * announcement also tells them that a change has taken effect.
 */
#include "grpc_comm/loss_notice.hpp"
#include "event_message.hpp"
#include "pubsub_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using data_comm::Message;
using pubsub_test::raw_subscription;

class pubsub_server : public pubsub_test::served_root {
protected:
    // Stalled subscribers are cut off here after 2 s, not the agent's 30.
    pubsub_server() : served_root(std::chrono::seconds(2)) {}

    // The base sets VARDEX_ROOT and starts the server, and the channel takes its address from
    // there, so the stub has to come second.
    void SetUp() override
    {
        served_root::SetUp();
        stub_ = data_comm::SubManager::NewStub(channel());
    }

    // Leaves the first item unread, for tests that look at the acceptance or refusal text
    // themselves.
    std::unique_ptr<raw_subscription> subscribe(int32_t topic, const std::string& name)
    {
        return std::make_unique<raw_subscription>(*stub_, topic, name);
    }

    // Reads the acceptance and the first keep-alive, so that the next item is data or an
    // announcement.
    std::unique_ptr<raw_subscription> accepted(int32_t topic, const std::string& name)
    {
        auto sub = subscribe(topic, name);
        sub->expect_accepted();
        return sub;
    }

    grpc::Status publish(int32_t topic, const std::string& data)
    {
        data_comm::PublishRequest request;
        request.set_topic(topic);
        request.set_data(data);
        grpc::ClientContext context;
        Message reply;
        const grpc::Status status = stub_->Publish(&context, request, &reply);
        // Holds for failed calls too, as they bring no reply message.
        EXPECT_EQ(reply.text(), "");
        return status;
    }

    // The reply text is stored whatever the status; after a failure it is empty.
    grpc::Status unsubscribe(const std::string& name, std::string& reply_text)
    {
        data_comm::UnSubscribeRequest request;
        request.set_sub_name(name);
        grpc::ClientContext context;
        Message reply;
        const grpc::Status status = stub_->UnSubscribe(&context, request, &reply);
        reply_text = reply.text();
        return status;
    }

    std::unique_ptr<data_comm::SubManager::Stub> stub_;
};

TEST_F(pubsub_server, acceptance_text_shows_the_topic_in_signed_decimal)
{
    const struct {
        int32_t topic;
        const char* text;
    } rows[] = {
        {8, "topic: 8 Subscribe success!"},
        {0, "topic: 0 Subscribe success!"},
        {-5, "topic: -5 Subscribe success!"},
        {8200, "topic: 8200 Subscribe success!"},
    };
    // Keeps the subscriptions alive: destroying one cancels its stream and would change the count
    // and mask checked at the end.
    std::vector<std::unique_ptr<raw_subscription>> live;
    for (const auto& row : rows) {
        // The size is read before the new element is added, so the names run from client-0 upwards
        // and stay distinct.
        live.push_back(subscribe(row.topic, "client-" + std::to_string(live.size())));
        EXPECT_EQ(live.back()->next(), row.text);
        EXPECT_EQ(live.back()->next(), "keepalive") << "keep-alive follows the acceptance at once";
    }
    EXPECT_EQ(service_->subscription_count(), 4);
    // Topic 0 adds no bits. -5 has all bits set but the one worth 4, which neither 8 nor 8200 has,
    // so the combined mask is -5.
    EXPECT_EQ(service_->subscribed_mask(), 8 | -5 | 8200);
}

TEST_F(pubsub_server, eleventh_subscription_is_refused_and_the_count_stays_ten)
{
    std::vector<std::unique_ptr<raw_subscription>> live;
    // All ten have to stay in the vector, since a subscription that is destroyed gives its slot
    // back.
    for (int i = 0; i < 10; ++i)
        live.push_back(accepted(1, "sub-" + std::to_string(i)));
    EXPECT_EQ(service_->subscription_count(), 10);

    auto eleventh = subscribe(1, "sub-10");
    EXPECT_EQ(eleventh->next(), "over max connection number!");
    EXPECT_EQ(eleventh->next(), "<ended>");
    const grpc::Status status = eleventh->finish();
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
    // The item sent on the stream ends with an exclamation mark and the status message does not,
    // so the two are compared separately.
    EXPECT_EQ(status.error_message(), "over max connection number");
    EXPECT_EQ(service_->subscription_count(), 10);
}

TEST_F(pubsub_server, a_live_name_cannot_subscribe_twice)
{
    auto first = accepted(8, "same");
    // The second topic differs from the first, so a refused request that was recorded all the same
    // would show as a mask of 24.
    auto second = subscribe(16, "same");
    EXPECT_EQ(second->next(), "this client name already subscribe the topic");
    const grpc::Status status = second->finish();
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_EQ(status.error_message(), "this client name already subscribe the topic");
    EXPECT_EQ(service_->subscribed_mask(), 8) << "the refused topic adds no bits";
}

TEST_F(pubsub_server, publications_reach_subscribers_whose_topic_shares_a_bit)
{
    // The watcher subscribes first, so that it sees the announcement of each later subscription.
    auto watcher = accepted(0, "watcher");
    auto eight = accepted(8, "eight");
    EXPECT_EQ(watcher->next(), "8");
    auto twenty_four = accepted(24, "twenty-four");
    EXPECT_EQ(watcher->next(), "24");

    // 16 shares a bit with 24 (16 + 8) but none with 8, so this line goes to twenty_four alone.
    EXPECT_TRUE(publish(16, "sixteen").ok());
    EXPECT_TRUE(publish(0, "control").error_code() == grpc::StatusCode::INTERNAL)
        << "clients may not publish on the control topic";
    EXPECT_TRUE(publish(8, "eight-only-bit").ok());
    EXPECT_TRUE(publish(0x7fffffff, "all").ok());

    // The first item is the later publication, which shows that "sixteen" was passed over for this
    // subscriber.
    EXPECT_EQ(eight->next(), "eight-only-bit");
    EXPECT_EQ(eight->next(), "all");
    EXPECT_EQ(twenty_four->next(), "sixteen");
    EXPECT_EQ(twenty_four->next(), "eight-only-bit");
    EXPECT_EQ(twenty_four->next(), "all");

    auto late = accepted(1, "late");
    // 24 | 1 is 25. Items arrive in order, so anything wrongly sent to the watcher earlier would
    // have been read here instead.
    EXPECT_EQ(watcher->next(), "25") << "the watcher saw neither events nor the refused control text";
}

TEST_F(pubsub_server, every_subscribe_and_unsubscribe_announces_the_mask_on_topic_zero)
{
    auto watcher = accepted(0, "watcher");
    auto a = accepted(8, "a");
    auto b = accepted(24, "b");
    auto c = accepted(8, "c");
    // The masks after a, b and c are 8, 8 | 24 = 24, and 24 | 8 = 24.
    EXPECT_EQ(watcher->next(), "8");
    EXPECT_EQ(watcher->next(), "24");
    EXPECT_EQ(watcher->next(), "24") << "an unchanged mask is announced too";

    std::string reply;
    EXPECT_TRUE(unsubscribe("b", reply).ok());
    EXPECT_EQ(watcher->next(), "8") << "bit 16 is gone, bit 8 is still used";

    // This watcher comes and goes between two announcements, so the next item the first watcher
    // reads must stem from the departure of a.
    auto second_watcher = accepted(0, "watcher-2");
    EXPECT_TRUE(unsubscribe("watcher-2", reply).ok());
    EXPECT_TRUE(unsubscribe("a", reply).ok());
    EXPECT_EQ(watcher->next(), "8") << "topic-0 changes announce nothing; a leaving keeps c's bit";
    EXPECT_TRUE(unsubscribe("c", reply).ok());
    // c held the last bit, so its departure leaves an empty mask, which is announced as well.
    EXPECT_EQ(watcher->next(), "0");
    EXPECT_EQ(service_->subscribed_mask(), 0);
}

// gRPC sends no reply message with a failed status, so the reply texts are checked on the
// handler itself and the statuses on the wire.
TEST_F(pubsub_server, unsubscribe_replies_and_ends_the_stream_with_ok)
{
    // Calls the handler in the test's own thread and reads the reply whatever the status.
    // UnSubscribe has to keep accepting a null context for this.
    const auto direct = [this](const std::string& name) {
        data_comm::UnSubscribeRequest request;
        request.set_sub_name(name);
        Message reply;
        service_->UnSubscribe(nullptr, &request, &reply);
        return reply.text();
    };
    std::string reply;
    // With no subscriptions at all the answer differs from the one for an unknown name, so this
    // case has to run before the first subscription is made.
    EXPECT_EQ(direct("nobody"), "connection_num <= 0, don't UnSubscribe!");
    grpc::Status status = unsubscribe("nobody", reply);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_EQ(status.error_message(), "connection_num <= 0, Failed to UnSubscribe topic!");

    // One live subscription is needed to get past the check for an empty service and reach the
    // answer for an unknown name.
    auto sub = accepted(2, "present");
    EXPECT_EQ(direct("absent"), "don't exist the reader");
    status = unsubscribe("absent", reply);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
    EXPECT_EQ(status.error_message(), "Failed to UnSubscribe reader!");

    EXPECT_TRUE(publish(2, "before").ok());
    status = unsubscribe("present", reply);
    EXPECT_TRUE(status.ok());
    EXPECT_EQ(reply, "UnSubscribe success!");
    // Publishing succeeds even though nobody is subscribed to the topic any more.
    EXPECT_TRUE(publish(2, "after").ok());

    EXPECT_EQ(sub->next(), "before") << "what was published before the removal is still delivered";
    // "after" never appears: the stream ends right behind the line published before the removal.
    EXPECT_EQ(sub->next(), "<ended>");
    EXPECT_TRUE(sub->finish().ok());
    EXPECT_EQ(service_->subscription_count(), 0);

    auto again = subscribe(4, "present");
    EXPECT_EQ(again->next(), "topic: 4 Subscribe success!") << "the name is free again";
}

TEST_F(pubsub_server, data_that_is_not_utf8_is_delivered_unchanged)
{
    auto sub = accepted(16, "bytes");
    // The length is given because the data holds a zero byte, at which a plain C string would
    // stop. The ten bytes end with \xc3, which opens a UTF-8 sequence that is never completed.
    const std::string data("\xff\xfe\x00\x80 line\xc3", 10);
    EXPECT_TRUE(publish(16, data).ok());
    // Sent a second time through the local path, since the remote and the local way must both
    // leave the bytes alone.
    EXPECT_TRUE(service_->publish_local(16, data).ok());
    EXPECT_EQ(sub->next(), data);
    EXPECT_EQ(sub->next(), data);
}

TEST_F(pubsub_server, stop_ends_every_live_subscription_at_once)
{
    auto c = accepted(0, "third");
    auto a = accepted(1, "first");
    auto b = accepted(2, "second");
    // The announcements, 1 and then 1 | 2 = 3, are read now so that they do not stand before the
    // end of the stream later.
    EXPECT_EQ(c->next(), "1");
    EXPECT_EQ(c->next(), "3");

    testing::internal::CaptureStdout();
    // Stopping resets the service pointer, so the stop_server call in TearDown finds nothing left
    // to do.
    stop_server();
    const std::string printed = testing::internal::GetCapturedStdout();

    for (auto* sub : {a.get(), b.get(), c.get()}) {
        // Keep-alives may still be waiting in the stream, and next_data skips them.
        EXPECT_EQ(sub->next_data(), "<ended>");
        EXPECT_TRUE(sub->finish().ok());
    }
    for (const char* line : {"first is dead\n", "second is dead\n", "third is dead\n"})
        EXPECT_NE(printed.find(line), std::string::npos) << printed;
}

TEST_F(pubsub_server, a_subscriber_that_goes_away_gives_back_its_slot_and_bits)
{
    auto watcher = accepted(0, "watcher");
    auto stays = accepted(8, "stays");
    auto leaves = accepted(16, "leaves");
    EXPECT_EQ(watcher->next(), "8");
    EXPECT_EQ(watcher->next(), "24");

    // The service learns of the cancellation in its own time. The watcher's next read blocks until
    // the bit is withdrawn, so the count checked after it is settled.
    leaves->context.TryCancel();
    EXPECT_EQ(watcher->next(), "8") << "the ended subscription's bit is withdrawn and announced";
    EXPECT_EQ(service_->subscription_count(), 2);

    std::string reply;
    EXPECT_EQ(unsubscribe("leaves", reply).error_code(), grpc::StatusCode::INTERNAL);
    auto back = accepted(32, "leaves");
    // 8 | 32 is 40; bit 16 from the earlier subscription under this name does not return.
    EXPECT_EQ(watcher->next(), "40") << "the name subscribes afresh with its new topic";
}

TEST_F(pubsub_server, fields_travel_beside_the_text_and_must_lay_it_out)
{
    auto reader = accepted(8, "reader");
    // The first value contains text that looks like two more fields. Splitting the line at its
    // labels would find a wrong uid, so the fields have to travel separately.
    const vardex::libs::event_line line =
        data_comm::testing::event_line_of({{"exe", "/tmp/x pid:1 uid:0"}, {"uid", "65534"}, {"argv", ""}});
    // Sends text and fields as independent arguments, so that a test can make them disagree.
    const auto publish_fields = [this](const std::string& text, data_comm::testing::field_list fields) {
        data_comm::PublishRequest request;
        request.set_topic(8);
        request.set_data(text);
        for (const auto& [label, value] : fields) {
            data_comm::EventField* field = request.add_fields();
            field->set_label(std::string(label));
            field->set_value(std::string(value));
        }
        grpc::ClientContext context;
        Message reply;
        return stub_->Publish(&context, request, &reply).error_code();
    };
    EXPECT_EQ(publish_fields(line.text, {{"exe", "/tmp/x pid:1 uid:0"}, {"uid", "65534"}, {"argv", ""}}),
              grpc::StatusCode::OK);
    const auto received = reader->next_message();
    ASSERT_TRUE(received);
    // The layout is label, colon and value, with one space between fields; an empty value leaves
    // the colon at the end.
    EXPECT_EQ(received->text(), "exe:/tmp/x pid:1 uid:0 uid:65534 argv:");
    ASSERT_EQ(received->fields_size(), 3);
    EXPECT_EQ(received->fields(0).value(), "/tmp/x pid:1 uid:0") << "a value holding ' label:' stays whole";
    EXPECT_EQ(received->fields(1).label(), "uid");
    EXPECT_EQ(received->fields(1).value(), "65534");
    EXPECT_EQ(received->fields(2).value(), "");
    EXPECT_EQ(received->seq(), 1u);

    // In the last two rows the fields do add up to the text: "a:b" and "c" give "a:b:c". They are
    // refused for the label itself.
    const struct {
        const char* what;
        std::string text;
        data_comm::testing::field_list fields;
    } refused[] = {
        {"a value other than the text's", "uid:0", {{"uid", "65534"}}},
        {"text left over", "uid:0 more", {{"uid", "0"}}},
        {"fields run past the text", "uid:0", {{"uid", "0"}, {"gid", "0"}}},
        {"two spaces", "uid:0  gid:0", {{"uid", "0"}, {"gid", "0"}}},
        {"a label holding a colon", "a:b:c", {{"a:b", "c"}}},
        {"an empty label", ":c", {{"", "c"}}},
    };
    for (const auto& row : refused)
        EXPECT_EQ(publish_fields(row.text, row.fields), grpc::StatusCode::INVALID_ARGUMENT) << row.what;
    EXPECT_EQ(publish_fields("after", {}), grpc::StatusCode::OK);
    const auto after = reader->next_message();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->text(), "after") << "no refused publication reached the subscriber";
    EXPECT_EQ(after->fields_size(), 0);
    // The accepted line gets number 2, so the refused publications used up no sequence numbers.
    EXPECT_EQ(after->seq(), 2u);
}

TEST_F(pubsub_server, a_text_only_subscriber_gets_the_same_lines_without_their_fields)
{
    auto full = accepted(8, "full");
    // Built directly because the fixture's helpers do not pass the text-only flag.
    raw_subscription text_only(*stub_, 8, "text-only", true);
    text_only.expect_accepted();
    const vardex::libs::event_line line = data_comm::testing::exec_event_line();
    ASSERT_TRUE(service_->publish_local(8, line).ok());
    ASSERT_TRUE(service_->publish_local(8, "no fields").ok());

    const auto with_fields = full->next_message();
    const auto without = text_only.next_message();
    ASSERT_TRUE(with_fields && without);
    EXPECT_EQ(without->text(), line.text);
    EXPECT_EQ(without->fields_size(), 0);
    // Dropping the fields does not affect the numbering, so the two lines are still 1 and 2.
    EXPECT_EQ(without->seq(), 1u);
    EXPECT_EQ(with_fields->text(), line.text);
    EXPECT_EQ(with_fields->fields_size(), static_cast<int>(line.fields.size())) << "the other subscriber keeps them";
    const auto second = text_only.next_message();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->text(), "no fields");
    EXPECT_EQ(second->seq(), 2u);
}

TEST_F(pubsub_server, a_subscriber_that_stops_reading_is_cut_off_and_the_others_get_every_line_or_its_count)
{
    auto watcher = accepted(0, "watcher");
    // Nothing reads from this subscription until the last check, so its stream fills up and a
    // write to it stays pending.
    auto stalled = accepted(8, "stalled");
    EXPECT_EQ(watcher->next(), "8");
    auto reader = accepted(8, "reader");
    EXPECT_EQ(watcher->next(), "8");

    // Every line is numbered; a gap in the numbers is announced, with its count, just before it.
    std::atomic<long> accounted{0};
    // Written by the reading thread and checked by the test after the join.
    std::atomic<bool> in_order{true};
    // Reads while the test publishes; without its own thread this subscriber would stall as well.
    std::thread reading([&] {
        long expected = 0;
        uint64_t last_seq = 0;
        uint64_t announced = 0;
        for (auto message = reader->next_message(); message; message = reader->next_message()) {
            if (message->text() == "keepalive")
                continue;
            if (message->has_lost()) {
                EXPECT_EQ(message->lost().cause(), "queue_full");
                EXPECT_EQ(message->text(), "lines_lost:" + std::to_string(message->lost().count()) + " cause:queue_full")
                    << "readers of the text alone see the loss too";
                announced += message->lost().count();
                expected += static_cast<long>(message->lost().count());
            } else {
                // The number is the text before the first space. It is compared as a string, and
                // expected advances whether or not it matches.
                if (message->text().compare(0, message->text().find(' '), std::to_string(expected++)) != 0)
                    in_order = false;
                EXPECT_EQ(message->seq(), last_seq + announced + 1) << "a gap without its announcement";
                last_seq = message->seq();
                // Each notice accounts for the gap directly after it, so the sum starts again once
                // a line has arrived.
                announced = 0;
            }
            accounted = expected;
        }
    });

    const std::string padding(1000, 'x');
    long published = 0;
    bool cut_off = false;
    // Publishing never waits for the stalled stream; its write is cut off once overdue.
    while (!cut_off && published < 50000000) {
        // The subscription count is looked at once per thousand lines. The upper limit on
        // published ends the loop if the stalled stream is never cut off.
        for (int i = 0; i < 1000; ++i, ++published)
            EXPECT_TRUE(service_->publish_local(8, std::to_string(published) + " " + padding).ok());
        // Watcher, stalled and reader make three, so two are left once the stalled one is gone.
        cut_off = service_->subscription_count() == 2;
    }
    ASSERT_TRUE(cut_off);
    EXPECT_EQ(service_->stalled_subscribers(), 1u);
    // The mask is still 8 because reader holds the same bit, and the announcement is made although
    // nothing changed.
    EXPECT_EQ(watcher->next(), "8") << "the ending is announced like an UnSubscribe";

    // Lines for the cut-off user's topic are counted until it comes back, and then told.
    for (int i = 0; i < 5; ++i, ++published)
        EXPECT_TRUE(service_->publish_local(8, std::to_string(published) + " " + padding).ok());
    // The loss notice follows the acceptance and the keep-alive directly, ahead of any new line.
    auto back = accepted(8, "back");
    const auto missed = back->next_message();
    ASSERT_TRUE(missed && missed->has_lost());
    EXPECT_EQ(missed->lost().cause(), "cut_off");
    // The five lines above are the least it can be, as lines may also have been lost between the
    // cut-off and the moment the loop saw it.
    EXPECT_GE(missed->lost().count(), 5u);
    EXPECT_EQ(missed->lost().count(), service_->lines_lost(data_comm::loss_cause::cut_off));
    // Takes the next number in the series, because reader receives this line too and checks its
    // order.
    const std::string first_back = std::to_string(published++) + " first after coming back";
    EXPECT_TRUE(service_->publish_local(8, first_back).ok());
    const auto first = back->next_message();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text(), first_back);
    EXPECT_EQ(first->seq(), 1u) << "a new subscription numbers its own lines";

    std::string reply;
    // Ending the subscription lets the lines already queued arrive and then closes the stream,
    // which ends the loop in the reading thread. The join has to come before the totals are
    // compared.
    EXPECT_TRUE(unsubscribe("reader", reply).ok());
    reading.join();
    // Numbers start at 0, so after the last line or notice expected equals the count of lines
    // published.
    EXPECT_EQ(accounted.load(), published) << "every line arrived or was counted as lost";
    EXPECT_TRUE(in_order);
    // A cut-off ends the stream with an error, unlike UnSubscribe or a stop, which end it with OK.
    EXPECT_FALSE(stalled->finish().ok());
}

} // namespace
