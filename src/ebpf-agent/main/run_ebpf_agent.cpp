#include "ebpf-agent/main/run_ebpf_agent.hpp"

#include "ebpf-agent/main/agent_metrics.hpp"
#include "ebpf-agent/main/stop_signal.hpp"

#include "ebpf-agent/pipeline/event_pipeline.hpp"
#include "ebpf-agent/probes/ebpf_loaders.hpp"
#include "libs/logger.hpp"
#include "libs/worker_runner.hpp"

#include <array>
#include <cstdio>
#include <exception>
#include <thread>

namespace vardex::agent {

namespace {

constexpr std::int32_t initial_topic_mask = 0x0FFFFFFF;

using probe_runner = int (*)(ring_buffer_sample_fn, int32_t, int32_t);

struct loader_slot {
    probe_runner run;
    void (*stop)();
    const char* stop_line;
};

// Start order and stop order.
const std::array<loader_slot, 4> loader_slots = {{
    {run_process_probes, stop_process_probes, "Wait ebpf process program detached"},
    {run_file_probes, stop_file_probes, "Wait ebpf file program detached"},
    {run_program_probes, stop_program_probes, "Wait ebpf program program detached"},
    {run_net_probes, stop_net_probes, "Wait ebpf net program detached"},
}};

// The stage of the ring that this loader thread polls.
thread_local ring_stage* thread_ring = nullptr;

int sample_callback(void*, void* data, size_t size)
{
    return event_pipeline::on_sample(thread_ring, data, size);
}

void poll_end()
{
    event_pipeline::on_poll_end(thread_ring);
}

// Outlives the call: loader threads left running after a throw may still post here.
vardex::libs::thread_errors loader_failures;

void rethrow_newest(std::stack<std::exception_ptr>& errors)
{
    std::rethrow_exception(errors.top());
}

} // namespace

void run_ebpf_agent(event_pipeline& pipeline, std::uint32_t ring_bytes)
{
    set_ring_poll_end(poll_end);
    end_process_on_interrupt();

    std::array<std::thread, loader_slots.size()> threads;
    VARDEX_LOG(vardex::libs::DEBUG, "starting threads...");
    for (std::size_t i = 0; i < loader_slots.size(); ++i) {
        threads[i] = std::thread([run = loader_slots[i].run, ring = &pipeline.add_ring(), ring_bytes] {
            thread_ring = ring;
            try {
                run(sample_callback, static_cast<int32_t>(ring_bytes), initial_topic_mask);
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
        loader_slots[i].stop();
        threads[i].join();
    }
    pipeline.wait_published();
    VARDEX_LOG(vardex::libs::INFO, "ebpf_agent stopped");
}

} // namespace vardex::agent
