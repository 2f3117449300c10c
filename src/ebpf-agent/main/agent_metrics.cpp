#include "ebpf-agent/main/agent_metrics.hpp"

#include "grpc_comm/pubsub_server.hpp"
#include "grpc_comm/pubsub_service.hpp"
#include "grpc_comm/vardex-sub/topic_mask.hpp"
#include "metrics/metrics.hpp"

#include <array>
#include <bit>

namespace vardex::agent {
namespace {

constexpr int topic_bits = 28;

std::array<prometheus::Counter*, topic_bits> make_line_counters()
{
    std::array<prometheus::Counter*, topic_bits> counters{};
    for (int bit = 0; bit < topic_bits; ++bit) {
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
    static const std::array<prometheus::Counter*, topic_bits> counters = make_line_counters();
    for (auto bits = static_cast<unsigned>(topic) & ((1u << topic_bits) - 1); bits != 0; bits &= bits - 1)
        counters[std::countr_zero(bits)]->Increment();
}

void serve_agent_metrics(const std::string& address)
{
    metrics::sampled_gauge("vardex_subscribers", "Subscriptions now live", {},
                           [] { return static_cast<double>(data_comm::pubsub_service().subscription_count()); });
    metrics::sampled_counter("vardex_subscribers_cut_off_total", "Subscribers cut off for not reading", {},
                             [] { return static_cast<double>(data_comm::pubsub_service().stalled_subscribers()); });
    metrics::serve(address);
}

} // namespace vardex::agent
