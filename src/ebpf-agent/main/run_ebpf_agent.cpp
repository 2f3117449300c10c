#include "ebpf-agent/main/run_ebpf_agent.hpp"

#include "ebpf-agent/main/agent_metrics.hpp"
#include "ebpf-agent/main/stop_signal.hpp"

#include "ebpf-agent/pipeline/publish_event_line.hpp"
#include "ebpf-agent/pipeline/render_event.hpp"
#include "ebpf-agent/probes/probe_loader.hpp"
#include "ebpf-agent/probes/probe_objects.hpp"
#include "libs/logger.hpp"
#include "libs/worker_runner.hpp"

#include <array>
#include <cstdio>
#include <exception>
#include <thread>

namespace vardex::agent {

namespace {

namespace probes = vardex::agent::probes;

struct loader_slot {
    const probes::probe_object* object;
    const char* stop_line;
};

// Start order and stop order.
const std::array<loader_slot, 4> loader_slots = {{
    {&probes::process_probes, "Wait ebpf process program detached"},
    {&probes::file_probes, "Wait ebpf file program detached"},
    {&probes::program_probes, "Wait ebpf program program detached"},
    {&probes::net_probes, "Wait ebpf net program detached"},
}};

int sample_callback(void* context, void* data, size_t size)
{
    return handle_ebpf_sample(context, data, size);
}

void end_poll_fn(void*)
{
    end_ring_poll();
}

// Outlives the call: loader threads left running after a throw may still post here.
vardex::libs::thread_errors loader_failures;

void rethrow_newest(std::stack<std::exception_ptr>& errors)
{
    std::rethrow_exception(errors.top());
}

} // namespace

void run_ebpf_agent(data_comm::PubSubClient& client, std::uint32_t ring_bytes)
{
    set_event_line_sink([&client](int topic, const std::string& line) {
        count_published_line(topic);
        client.Publish(topic, line);
    });
    set_event_batch_sink([&client](event_line_batch& lines) {
        for (const auto& [topic, line] : lines)
            count_published_line(topic);
        client.publish_batch(lines);
    });

    std::array<std::thread, loader_slots.size()> threads;
    VARDEX_LOG(vardex::libs::DEBUG, "starting threads...");
    for (std::size_t i = 0; i < loader_slots.size(); ++i) {
        threads[i] = std::thread([object = loader_slots[i].object, ring_bytes] {
            const probes::ring_consumer consumer{sample_callback, nullptr, end_poll_fn};
            try {
                probes::run_probes(*object, consumer, static_cast<int32_t>(ring_bytes));
            } catch (...) {
                loader_failures.push(std::current_exception());
            }
        });
    }
    VARDEX_LOG(vardex::libs::DEBUG, "threads started");

    const sigset_t stop_signals = vardex::libs::block_stop_signals();
    VARDEX_LOG(vardex::libs::INFO, "ebpf-agent started");
    try {
        vardex::libs::wait_for_stop(stop_signals, loader_failures, rethrow_newest, &stop_requested);
    } catch (...) {
        // The process exits right after; the loaders keep running until it does.
        for (std::thread& thread : threads)
            thread.detach();
        throw;
    }
    // This stop request is used up here; the module loop waits for the next one.
    stop_requested.store(false);
    VARDEX_LOG(vardex::libs::INFO, "ebpf_agent shutting down...");

    for (std::size_t i = 0; i < loader_slots.size(); ++i) {
        std::puts(loader_slots[i].stop_line);
        std::fflush(stdout);
        probes::stop_probes(*loader_slots[i].object);
        threads[i].join();
    }
    VARDEX_LOG(vardex::libs::INFO, "ebpf_agent stopped");
}

} // namespace vardex::agent
