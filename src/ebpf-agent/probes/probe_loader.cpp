#include "ebpf-agent/probes/probe_loader.hpp"

#include "ebpf-agent/probes/kernel_adaptation.hpp"
#include "ebpf-agent/probes/lost_events.hpp"
#include "ebpf-agent/probes/probe_messages.hpp"
#include "ebpf-agent/probes/probe_state_metrics.hpp"
#include "ebpf-agent/probes/topic_map_update.hpp"
#include "ebpf-agent/probes/topic_monitor.hpp"
#include "metrics/metrics.hpp"

#include "grpc_comm/pubsub_server.hpp"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <numeric>
#include <string>
#include <thread>

namespace vardex::agent::probes {

namespace {

constexpr int poll_timeout_ms = 1000;
constexpr auto loss_check_interval = std::chrono::seconds(1);
// Records less than storm_gap after the previous batch mean a storm: a thread whose
// consumer takes batches (it has a poll-end hook) then lets a batch gather for
// batch_gather before it polls again, so that one wake-up of it, of its publisher and of
// each subscriber's writer serves many records instead of one: on a virtual machine each
// wake-up costs more than rendering tens of lines. A 4 MiB ring holds far more than
// batch_gather of the fastest storm the probes can make, and a line is late by at most that.
constexpr auto storm_gap = std::chrono::microseconds(1000);
constexpr auto batch_gather = std::chrono::microseconds(4000);

void end_poll(const ring_consumer& consumer)
{
    if (consumer.on_poll_end != nullptr)
        consumer.on_poll_end(consumer.context);
}

int poll_until_stopped(const probe_object& object, const ring_consumer& consumer, ring_buffer* ring,
                       const bpf_map* lost)
{
    lost_event_reporter reporter(object.label);
    vardex::metrics::total_follower lost_metric(
        vardex::metrics::counter("vardex_events_lost_total", "Records the probes could not reserve (ring full), by ring",
                                 {{"ring", object.label}}));
    lost_counts_follower lost_by_topic;
    std::array<prometheus::Counter*, LOST_TOPIC_ENTRIES> topic_metrics{};
    const auto topic_lost = [&](size_t entry, uint64_t grown) {
        const int32_t topic = lost_entry_topic(entry);
        if (topic_metrics[entry] == nullptr)
            topic_metrics[entry] = &vardex::metrics::counter(
                "vardex_events_lost_by_topic_total", "Records the probes could not reserve (ring full), by ring and topic",
                {{"ring", object.label}, {"topic", topic != 0 ? std::to_string(topic) : "other"}});
        topic_metrics[entry]->Increment(static_cast<double>(grown));
        if (consumer.on_records_lost != nullptr && topic != 0)
            consumer.on_records_lost(consumer.context, topic, grown);
    };
    auto next_loss_check = lost_event_reporter::clock::now();
    auto last_batch = lost_event_reporter::clock::time_point{};
    while (object.state->stop.load() == 0) {
        const int consumed = ring_buffer__poll(ring, poll_timeout_ms);
        // A signal caught by another part of the process is no stop request: stops set the flag.
        if (consumed == -EINTR)
            continue;
        if (consumed < 0) {
            std::fprintf(stderr, "Error polling ring buffer: %d\n", consumed);
            return consumed;
        }
        const auto now = lost_event_reporter::clock::now();
        if (consumed > 0) {
            end_poll(consumer);
            // Only a batching consumer gains from the pause.
            if (consumer.on_poll_end != nullptr && now - last_batch < storm_gap)
                std::this_thread::sleep_for(batch_gather);
            last_batch = lost_event_reporter::clock::now();
        }
        if (now < next_loss_check)
            continue;
        next_loss_check = now + loss_check_interval;
        if (auto counts = read_lost_events(lost)) {
            const uint64_t total = std::accumulate(counts->begin(), counts->end(), uint64_t{0});
            lost_metric.observe(total);
            if (auto line = reporter.observe(total, now))
                std::fputs(line->c_str(), stderr);
            lost_by_topic.observe(*counts, topic_lost);
        }
    }
    return 0;
}

// Polls until stopped; the result is 0 or the poll error.
int poll_ring(const probe_object& object, const ring_consumer& consumer, ring_buffer* ring, const bpf_map* lost)
{
    const int result = poll_until_stopped(object, consumer, ring, lost);
    end_poll(consumer);
    return result;
}

} // namespace

int run_probes(const probe_object& object, const ring_consumer& consumer, int32_t ring_bytes)
{
    loader_state& state = *object.state;
    void* opened = object.ops.open();
    if (opened == nullptr) {
        std::fputs(object.open_failed, stderr);
        return 1;
    }
    bpf_object_skeleton* skeleton = object.ops.skeleton(opened);
    bpf_object* bpf = *skeleton->obj;
    bpf_map* rb = bpf_object__find_map_by_name(bpf, "rb");
    const std::span<const program_alternatives> alternatives =
        object.alternatives != nullptr ? object.alternatives() : std::span<const program_alternatives>{};
    ring_buffer* ring = nullptr;
    monitor_params params{update_topic_map, skeleton, &object, &data_comm::pubsub_service()};
    pthread_t monitor{};
    bool monitor_started = false;
    int result = 0;

    bpf_map__set_max_entries(rb, static_cast<__u32>(ring_bytes));
    if (object.ops.set_own_pid != nullptr)
        object.ops.set_own_pid(opened, getpid());
    adapt_to_kernel(bpf, object.label, alternatives);

    if (int error = bpf_object__load_skeleton(skeleton); error != 0) {
        if (object.load_failure_shows_error) {
            std::fprintf(stderr, "Failed to load BPF skeleton: %d\n", error);
            result = error;
        } else {
            std::fputs("Failed to load BPF skeleton\n", stderr);
            result = -1;
        }
    } else if (error = bpf_object__attach_skeleton(skeleton); error != 0) {
        std::fputs("Failed to attach BPF skeleton\n", stderr);
        result = error;
    } else if (ring = ring_buffer__new(bpf_map__fd(rb), consumer.on_sample, consumer.context, nullptr);
               ring == nullptr) {
        std::fputs("Failed to create ring buffer\n", stderr);
        result = -1;
    } else {
        record_probe_states(bpf, object.label, alternatives);
        std::fputs(started_line(object).c_str(), stdout);
        state.masks.reopen();
        if (int error = pthread_create(&monitor, nullptr, topic_monitor, &params); error != 0) {
            std::fprintf(stderr, object.monitor_failed, error);
            result = -1;
        } else {
            monitor_started = true;
            result = poll_ring(object, consumer, ring, bpf_object__find_map_by_name(bpf, "lost_events"));
        }
    }

    ring_buffer__free(ring);
    if (monitor_started) {
        state.stop.store(1);
        state.masks.close();
        pthread_join(monitor, nullptr);
    }
    object.ops.destroy(opened);
    // The request is consumed: a later run of this object starts afresh.
    state.stop.store(0);
    return result < 0 ? -result : 0;
}

void stop_probes(const probe_object& object)
{
    object.state->stop.store(1);
}

} // namespace vardex::agent::probes
