// A real Prometheus server scrapes the real agent (eBPF probes, stand-in module device) and the
// real response daemon, and the series are read back through its HTTP API.
#include "http_get.hpp"
#include "loopback_port.hpp"
#include "prometheus_server.hpp"

#include "agent_process.hpp"
#include "daemon_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using vardex::metrics::test::http_get;

// Adds a builder for action blocks to the daemon fixture, so that a configuration can be joined
// together from strings.
class prometheus_scrape : public vardex::intervention::testing::daemon_test {
protected:
    // Every action accepts only lower-case letters and digits as its argument, which is why "ok#a"
    // runs and "ok#BAD" is refused. Extra settings passed in `more` must bring their own
    // indentation and newline, as they go in just before the closing brace.
    std::string action(const std::string& name, const std::string& command, const std::string& more = {}) const
    {
        return "  action \"" + name + "\" {\n    command = \"" + command + "\"\n    regex = \"[a-z0-9]*\"\n" + more +
               "  }\n";
    }
};

// The value of the single sample a query returns, when it returned exactly one.
std::optional<double> single_value(const std::optional<std::string>& answer)
{
    // Matches the whole answer and captures the sample's value, which the API sends as a quoted
    // string. An empty result, a second sample or an error answer does not match, so a query that
    // finds nothing is never mistaken for a value of 0.
    static const std::regex one_sample(R"re(^\{"status":"success","data":\{"resultType":"vector","result":\[\{"metric":\{[^}]*\},"value":\[[0-9.]+,"([^"]+)"\]\}\]\}\}$)re");
    std::smatch parts;
    if (!answer || !std::regex_match(*answer, parts, one_sample))
        return std::nullopt;
    return std::stod(parts[1]);
}

// Asks until the query yields one sample equal to `expected`, or 30 seconds have passed.
::testing::AssertionResult eventually_equals(const vardex::metrics::test::prometheus_server& server,
                                              const std::string& promql, double expected)
{
    std::optional<std::string> answer;
    // 300 rounds with a pause of 100 ms make 30 seconds, plus the time the queries take. Polling
    // is needed because a value can be read back only after a scrape has stored it.
    for (int i = 0; i < 300; ++i) {
        answer = server.query(promql);
        // An empty optional compares unequal to any number, so a missing sample simply leads to
        // another round.
        if (single_value(answer) == expected)
            return ::testing::AssertionSuccess();
        std::this_thread::sleep_for(100ms);
    }
    // Carries the last answer, so a failure shows what the server returned instead of the expected
    // value.
    return ::testing::AssertionFailure() << promql << " = " << answer.value_or("(no answer)");
}

TEST_F(prometheus_scrape, both_programs_are_scraped_and_their_series_read_back)
{
    const int daemon_port = vardex::test::free_loopback_port();
    const int agent_port = vardex::test::free_loopback_port();
    const std::string daemon_target = "127.0.0.1:" + std::to_string(daemon_port);
    const std::string agent_target = "127.0.0.1:" + std::to_string(agent_port);

    // One action for each way a command can end: exit status 0, exit status 3, and a sleep of 30
    // seconds cut off by a timeout of 1 second.
    write_config(action("ok", write_script("ok.sh", "exit 0\n")) + action("fails", write_script("fails.sh", "exit 3\n")) +
                 action("slow", write_script("slow.sh", "exec sleep 30\n"), "    command_timeout = 1\n"));
    const auto daemon = start({"--metrics", daemon_target});
    // Seven requests with known fates: two succeed, one fails, one times out, one names an unknown
    // action, one has an argument the pattern rejects and one has no separator. The expected
    // counters below follow from this list.
    for (const char* datagram : {"ok#a", "ok#b", "fails#c", "slow#d", "nope#e", "ok#BAD", "no separator"})
        vardex::intervention::testing::send_datagram(socket_path(), datagram);
    // Waits for the slow command to be cut off, the longest step among the requests, before the
    // metrics are looked at.
    ASSERT_TRUE(log_shows("did not exit within timeout")) << log();

    // Declared before the agent, so it is destroyed after it and the agent's root outlives the
    // process using it.
    vardex::agent::test::agent_root root;
    vardex::agent::test::standin(root, {"create"});
    vardex::agent::test::agent_process agent(root, {"--metrics", agent_target});
    // Both start messages must appear before the scrape, so that the probe metrics are read from
    // an agent that has got that far.
    ASSERT_TRUE(agent.wait_for_out("StartProcessBPFProg\n", 60s)) << agent.out() << agent.err();
    ASSERT_TRUE(agent.wait_for_out("StartNetBPFProg\n", 60s)) << agent.out() << agent.err();

    // Each program's text is first fetched directly and checked by promtool, which separates a
    // malformed exposition from a problem in the Prometheus server.
    for (const int port : {daemon_port, agent_port}) {
        const auto text = http_get(port, "/metrics");
        ASSERT_TRUE(text) << port;
        const auto check = vardex::metrics::test::run_with_input({"promtool", "check", "metrics"}, *text);
        EXPECT_EQ(check.status, 0) << check.output << *text;
        EXPECT_EQ(check.output, "") << *text;
    }

    vardex::metrics::test::prometheus_server server(tree / "prometheus", {daemon_target, agent_target});
    ASSERT_TRUE(server.ready()) << server.log();

    // Four requests run and three refused make the seven received; the failed one and the
    // timed-out one are among the four and are counted separately. Where a query uses count(), the
    // test fixes the number of series and not their values, which may vary from run to run.
    const struct {
        std::string promql;
        double value;
    } series[] = {
        {"up{instance=\"" + daemon_target + "\"}", 1},
        {"up{instance=\"" + agent_target + "\"}", 1},
        {"vardex_intervention_requests_received_total", 7},
        {"vardex_intervention_requests_run_total", 4},
        {"vardex_intervention_requests_failed_total", 1},
        {"vardex_intervention_requests_timed_out_total", 1},
        {"vardex_intervention_requests_refused_total{reason=\"unknown_action\"}", 1},
        {"vardex_intervention_requests_refused_total{reason=\"argument_mismatch\"}", 1},
        {"vardex_intervention_requests_refused_total{reason=\"undecodable\"}", 1},
        {"vardex_intervention_queue_length", 0},
        {"vardex_intervention_request_duration_seconds_count", 6},
        {"vardex_intervention_request_duration_seconds_bucket{le=\"+Inf\"}", 6},
        {"vardex_subscribers", 0}, // the probes follow the mask in process, in no slot
        {"vardex_subscribers_cut_off_total", 0},
        {"vardex_subscriptions_refused_total", 0},
        {"vardex_publications_refused_total", 0},
        {"count(vardex_records_dropped_total)", 2},
        {"count(vardex_enrichment_skipped_total)", 3},
        {"vardex_agent_log_write_failures_total", 0},
        {"count(vardex_probe_programs)", 12},
        // Whether a primary or an alternative serves a program depends on the kernel.
        {"count(sum by (group) (vardex_probe_programs) > 0)", 4},
        {"count(vardex_events_lost_total)", 4},
        {"count(vardex_lines_published_total)", 15},
        {"vardex_lines_published_total{type=\"other\"}", 0},
    };
    // A failed expectation does not end the loop, so one run reports every series that is wrong.
    for (const auto& s : series)
        EXPECT_TRUE(eventually_equals(server, s.promql, s.value)) << server.log();

    agent.signal(SIGTERM);
    agent.signal(SIGTERM);
    stop(*daemon);
}

} // namespace
