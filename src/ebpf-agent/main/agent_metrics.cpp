/*
 * Exposes the agent's health as Prometheus metrics in two ways. Published lines are counted as
 * they happen, through an array of counters indexed by topic bit. The other figures are registered
 * as callbacks that fetch the current number from the pub/sub service, the pipeline, the
 * enrichment counts or the agent log when sampled, so those parts need no knowledge of metrics.
 * serve_agent_metrics registers the callbacks first and opens the endpoint last.
 */
#include "ebpf-agent/main/agent_metrics.hpp"

#include "ebpf-agent/alerts/agent_log.hpp"
#include "ebpf-agent/enrich/enrichment_queues.hpp"

#include "grpc_comm/pubsub_server.hpp"
#include "grpc_comm/pubsub_service.hpp"
#include "grpc_comm/vardex-sub/topic_mask.hpp"
#include "metrics/metrics.hpp"

#include <array>
#include <bit>

namespace vardex::agent {

using alerts::agent_log_write_failures;
using enrich::enrichment_counters;
using enrich::enrichment_counts;
using pipeline::event_pipeline;

namespace {

constexpr int topic_bits = 28;

std::array<prometheus::Counter*, topic_bits> make_line_counters()
{
    std::array<prometheus::Counter*, topic_bits> counters{};
    for (int bit = 0; bit < topic_bits; ++bit) {
        // Looks up one bit at a time; a bit without a name is labelled "other", so its lines are
        // still counted.
        const std::string_view name = data_comm::topic_name(1u << bit);
        const std::string type = name.empty() ? "other" : std::string(name);
        counters[bit] = &metrics::counter("vardex_lines_published_total", "Event lines published, by event type",
                                          {{"type", type}});
    }
    return counters;
}

} // namespace

void count_published_line(int topic)
{
    // Built by the first call, with the language guarding against concurrent first calls; later
    // calls only index the array and look up no labels. The per-type series are therefore
    // registered here when the first line is published, not when serving starts.
    static const std::array<prometheus::Counter*, topic_bits> counters = make_line_counters();
    // The mask drops bits 28 and up, which would index past the array. Each round counts the
    // lowest set bit and then clears it: 0x12 increments entry 1, becomes 0x10, increments entry 4
    // and ends. A line with two topic bits thus counts under both types, and topic 0 counts
    // nowhere.
    for (auto bits = static_cast<unsigned>(topic) & ((1u << topic_bits) - 1); bits != 0; bits &= bits - 1)
        counters[std::countr_zero(bits)]->Increment();
}

void serve_agent_metrics(const std::string& address, const event_pipeline& pipeline)
{
    metrics::sampled_gauge("vardex_subscribers", "Subscriptions now live", {},
                           [] { return static_cast<double>(data_comm::pubsub_service().subscription_count()); });
    metrics::sampled_counter("vardex_subscribers_cut_off_total", "Subscribers and refusals cut off for not reading", {},
                             [] { return static_cast<double>(data_comm::pubsub_service().stalled_subscribers()); });
    // Wraps a getter of the service in a callback. The member pointer is captured by value,
    // because the callback runs long after this function has returned.
    const auto service_total = [](std::uint64_t (data_comm::PubSubServiceImpl::*read)() const) {
        return [read] { return static_cast<double>((data_comm::pubsub_service().*read)()); };
    };
    metrics::sampled_counter("vardex_subscriptions_refused_total",
                             "Subscriptions refused (every slot taken, a name already in use)", {},
                             service_total(&data_comm::PubSubServiceImpl::refused_subscriptions));
    metrics::sampled_counter("vardex_connections_refused_total",
                             "Connections closed at once: their user already held the most allowed", {},
                             service_total(&data_comm::PubSubServiceImpl::refused_connections));
    // One series per cause under a shared name; cause is copied into the callback since the loop
    // variable is gone by the time of a scrape.
    for (const auto cause : {data_comm::loss_cause::queue_full, data_comm::loss_cause::cut_off})
        metrics::sampled_counter("vardex_subscriber_lines_lost_total",
                                 "Lines that did not reach a subscriber, by cause (each subscriber is told its own)",
                                 {{"cause", std::string(data_comm::loss_cause_name(cause))}},
                                 [cause] { return static_cast<double>(data_comm::pubsub_service().lines_lost(cause)); });
    metrics::sampled_counter("vardex_publications_refused_total", "Publications refused to a peer other than root and the agent",
                             {}, service_total(&data_comm::PubSubServiceImpl::refused_publications));
    // This callback and the other pipeline ones below hold a reference, so the pipeline must
    // outlive the sampling. The two drop reasons share name and help text and differ only in their
    // label.
    metrics::sampled_counter("vardex_records_dropped_total", "Records dropped before rendering, by reason",
                             {{"reason", "no_subscriber"}}, [&pipeline] { return static_cast<double>(pipeline.unsubscribed_records()); });
    metrics::sampled_counter("vardex_records_dropped_total", "Records dropped before rendering, by reason",
                             {{"reason", "malformed"}}, [&pipeline] { return static_cast<double>(pipeline.malformed_records()); });
    metrics::sampled_counter("vardex_lines_dropped_total",
                             "Rendered lines dropped because the agent's publisher queue was full", {},
                             [&pipeline] { return static_cast<double>(pipeline.publisher_dropped_lines()); });
    // Same idea for a data member: enrichment_counters() is called anew for each sample, so the
    // value is current and not the one at registration.
    const auto skipped = [](std::uint64_t enrichment_counts::*field) {
        return [field] { return static_cast<double>(enrichment_counters().*field); };
    };
    const char* const skipped_help = "Checks and reads skipped because their worker queue was full; the line was published";
    metrics::sampled_counter("vardex_enrichment_skipped_total", skipped_help, {{"work", "reverse_shell_check"}},
                             skipped(&enrichment_counts::shell_checks_skipped));
    metrics::sampled_counter("vardex_enrichment_skipped_total", skipped_help, {{"work", "attribute_read"}},
                             skipped(&enrichment_counts::attribute_reads_skipped));
    metrics::sampled_counter("vardex_enrichment_skipped_total", skipped_help, {{"work", "disk_full_check"}},
                             skipped(&enrichment_counts::disk_full_checks_skipped));
    metrics::sampled_counter("vardex_agent_log_write_failures_total", "Records the agent log could not take", {},
                             [] { return static_cast<double>(agent_log_write_failures()); });
    // Comes last so that the first scrape already finds the metrics registered above.
    metrics::serve(address);
}

} // namespace vardex::agent
