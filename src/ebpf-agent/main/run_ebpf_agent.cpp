#include "ebpf-agent/main/run_ebpf_agent.hpp"

#include "ebpf-agent/main/agent_metrics.hpp"
#include "ebpf-agent/main/stop_signal.hpp"

#include "ebpf-agent/pipeline/event_pipeline.hpp"
#include "ebpf-agent/probes/probe_loader.hpp"
#include "ebpf-agent/probes/probe_objects.hpp"
#include "libs/logger.hpp"
#include "libs/worker_runner.hpp"

#include <array>
#include <cstdio>
#include <exception>
#include <thread>

namespace vardex::agent {

using pipeline::event_pipeline;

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

// Outlives the call: loader threads left running after a throw may still post here.
vardex::libs::thread_errors loader_failures;

void rethrow_newest(std::stack<std::exception_ptr>& errors)
{
    std::rethrow_exception(errors.top());
}

} // namespace

void run_ebpf_agent(event_pipeline& pipeline, std::uint32_t ring_bytes)
{
    end_process_on_interrupt();

    std::array<std::thread, loader_slots.size()> threads;
    VARDEX_LOG(vardex::libs::DEBUG, "starting threads...");
    for (std::size_t i = 0; i < loader_slots.size(); ++i) {
        // Each ring's records go to its own stage of the pipeline, given as libbpf's ring context.
        const probes::ring_consumer consumer{event_pipeline::on_sample, &pipeline.add_ring(),
                                             event_pipeline::on_poll_end, event_pipeline::on_records_lost};
        threads[i] = std::thread([object = loader_slots[i].object, consumer, ring_bytes] {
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
    pipeline.wait_published();
    VARDEX_LOG(vardex::libs::INFO, "ebpf_agent stopped");
}

} // namespace vardex::agent
