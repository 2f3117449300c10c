// The metrics registry as the programs use it, served over real HTTP and checked by promtool.
#include "http_get.hpp"
#include "loopback_port.hpp"

#include "metrics/metrics.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

namespace vardex::metrics::test {
namespace {

// Metrics are identified by name plus labels: repeating both returns the same object, and changing
// a label value gives a separate one.
TEST(metrics_registry, same_name_and_labels_give_the_same_metric_and_sampled_values_are_read_at_scrape)
{
    prometheus::Counter& first = counter("vardex_test_events_total", "Test events, by kind", {{"kind", "a"}});
    prometheus::Counter& again = counter("vardex_test_events_total", "Test events, by kind", {{"kind", "a"}});
    prometheus::Counter& other = counter("vardex_test_events_total", "Test events, by kind", {{"kind", "b"}});
    EXPECT_EQ(&first, &again);
    EXPECT_NE(&first, &other);
    first.Increment();
    again.Increment(2);

    std::atomic<int> level{3};
    sampled_gauge("vardex_test_level", "A level kept elsewhere", {{"where", "here"}}, [&level] { return level.load(); });
    prometheus::Counter& followed = counter("vardex_test_followed_total", "A followed running total");
    total_follower follower(followed);
    // The follower receives running totals, not increments. The calls for 5, 5 and 9 add 5, 0 and
    // 4, so the counter ends at 9 and not at 19.
    follower.observe(5);
    follower.observe(5);
    follower.observe(9);

    // Changed after the gauge was registered with 3, so a 7 in the text shows that the callback is
    // read when the text is made.
    level = 7;
    const std::string text = exposition();
    // The first counter holds 1 + 2 = 3 from both references. The one labelled "b" was never
    // incremented and must still appear, with 0.
    for (const char* sample : {"vardex_test_events_total{kind=\"a\"} 3", "vardex_test_events_total{kind=\"b\"} 0",
                               "vardex_test_level{where=\"here\"} 7", "vardex_test_followed_total 9"})
        EXPECT_NE(text.find(sample), std::string::npos) << sample << " in\n" << text;
}

TEST(metrics_registry, served_over_http_in_a_form_promtool_accepts)
{
    counter("vardex_test_served_total", "Served test events").Increment();
    // The value 0.5 lies above the bound 0.1 and below 1, so the bucket with le="1" counts it
    // once.
    histogram("vardex_test_duration_seconds", "Test durations", {0.1, 1}).Observe(0.5);
    const int port = vardex::test::free_loopback_port();
    ASSERT_GT(port, 0);
    serve("127.0.0.1:" + std::to_string(port));
    const auto body = http_get(port, "/metrics");
    ASSERT_TRUE(body);
    EXPECT_NE(body->find("vardex_test_served_total 1"), std::string::npos) << *body;
    EXPECT_NE(body->find("vardex_test_duration_seconds_bucket{le=\"1\"} 1"), std::string::npos) << *body;

    // The body is checked exactly as it was served. Requiring empty output as well as status 0
    // makes any remark from promtool fail the test.
    const run_result check = run_with_input({"promtool", "check", "metrics"}, *body);
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(check.output, "") << "promtool has remarks on the names or help texts";
}

// Any local user can reach the endpoint: a client running as nobody sends what it likes.
TEST(metrics_registry, hostile_local_clients_do_not_stop_the_endpoint)
{
    counter("vardex_test_hostile_total", "Survives hostile clients").Increment();
    const int port = vardex::test::free_loopback_port();
    serve("127.0.0.1:" + std::to_string(port));
    // Requests are strings with a length, not C strings, because the first one begins with a zero
    // byte that would otherwise end it. The last one stops in the middle of the path.
    const struct {
        const char* what;
        std::string request;
    } cases[] = {
        {"garbage", std::string(1, '\0') + "\xff\xfe not http\r\n\r\n"},
        {"huge header", "GET /metrics HTTP/1.1\r\nX: " + std::string(200000, 'a') + "\r\n\r\n"},
        {"other path", "GET /../../etc/shadow HTTP/1.0\r\n\r\n"},
        {"post", "POST /metrics HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello"},
        {"half a request", "GET /metr"},
    };
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each client gets its own process, since giving up root cannot be undone. It leaves
        // through _exit, so it runs none of the test program's exit handlers, and its code names
        // the step that failed: 2 for changing user, 3 for connecting.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
                _exit(2);
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in address = vardex::test::loopback_address(port);
            if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                _exit(3);
            (void)!send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL);
            // Closing the sending side tells the server that no more input follows, which matters
            // for the half request. The client then reads until the server ends the connection;
            // what the answer says is not checked.
            shutdown(fd, SHUT_WR);
            char answer[4096];
            while (recv(fd, answer, sizeof answer, 0) > 0) {
            }
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // A normal scrape after every client shows that the endpoint still answers, before the
        // next client is tried.
        const auto body = http_get(port, "/metrics");
        ASSERT_TRUE(body);
        EXPECT_NE(body->find("vardex_test_hostile_total 1"), std::string::npos);
    }
}

// Held connections that never finish a request: each would occupy a worker for good.
TEST(metrics_registry, twenty_five_idle_connections_from_nobody_do_not_stop_a_scrape)
{
    counter("vardex_test_idle_total", "Survives idle clients").Increment();
    const int port = vardex::test::free_loopback_port();
    serve("127.0.0.1:" + std::to_string(port));
    const struct {
        const char* what;
        std::string sent;
    } cases[] = {
        {"silent", ""},
        {"half a request", "GET /metrics HTTP/1.1\r\nX-Slow: "},
    };
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The child writes one byte here after opening all its connections, so the scrapes cannot
        // start too early.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
                _exit(2);
            // The descriptors are left open on purpose: the connections must last until the
            // process is killed.
            for (int i = 0; i < 25; ++i) {
                const int fd = socket(AF_INET, SOCK_STREAM, 0);
                const sockaddr_in address = vardex::test::loopback_address(port);
                if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                    _exit(3);
                (void)!send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL);
            }
            (void)!write(ready[1], "r", 1);
            // Keeps the process, and with it the 25 connections, alive until the parent sends
            // SIGKILL.
            pause();
            _exit(0);
        }
        // With the parent's copy of the write end closed, a child that exits early makes the read
        // return 0, and the assertion fails instead of waiting forever.
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        // All three scrapes happen while the connections are held. http_get gives up after 10
        // seconds without data, so a blocked endpoint shows up as a missing body.
        for (int scrape = 0; scrape < 3; ++scrape) {
            const auto body = http_get(port, "/metrics");
            ASSERT_TRUE(body) << "scrape " << scrape << " got no answer within its timeout";
            EXPECT_NE(body->find("vardex_test_idle_total 1"), std::string::npos);
        }
        // Killing the child closes its connections, and waiting for it keeps one case from
        // overlapping with the next.
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
}

// The first listener stays in place, so the second call must throw a std::runtime_error whose text
// names the address. If it returns normally, FAIL ends the test.
TEST(metrics_registry, an_address_already_taken_is_refused_with_the_reason)
{
    const int port = vardex::test::free_loopback_port();
    serve("127.0.0.1:" + std::to_string(port));
    try {
        serve("127.0.0.1:" + std::to_string(port));
        FAIL() << "a second listener on the same port";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot serve metrics on 127.0.0.1:" + std::to_string(port)),
                  std::string::npos)
            << e.what();
    }
}

} // namespace
} // namespace vardex::metrics::test
