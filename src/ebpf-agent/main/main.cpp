// vardex-ebpf: collects kernel events through the eBPF loaders and the security
// kernel module, and publishes them as text lines to local subscribers.

#include "ebpf-agent/kmod/kmod_loop.hpp"
#include "ebpf-agent/kmod/kmod_record.hpp"
#include "ebpf-agent/kmod/kmod_ringbuf.hpp"
#include "ebpf-agent/main/agent_metrics.hpp"
#include "ebpf-agent/main/agent_options.hpp"
#include "ebpf-agent/main/run_ebpf_agent.hpp"
#include "ebpf-agent/main/service_state.hpp"
#include "ebpf-agent/main/stop_signal.hpp"
#include "ebpf-agent/pipeline/event_pipeline.hpp"
#include "grpc_comm/pubsub_client.hpp"
#include "grpc_comm/pubsub_server.hpp"
#include "libs/logger.hpp"

#include <grpcpp/grpcpp.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <thread>

namespace {

using namespace vardex::agent;
using vardex::agent::kmod::kmod_publisher;
using vardex::agent::kmod::kmod_ringbuf_attach;
using vardex::agent::kmod::kmod_ringbuf_detach;
using vardex::agent::kmod::run_kmod_loop;
using vardex::agent::pipeline::event_line_batch;
using vardex::agent::pipeline::event_pipeline;

// Threads are still running here: flush and leave without static destructors.
[[noreturn]] void exit_now(int status)
{
    std::fflush(nullptr);
    _exit(status);
}

// The module's records after the loaders are done; returns once a stop is requested.
void relay_kernel_module_records(event_pipeline& pipeline)
{
    const kmod_publisher publish = [&pipeline](std::int32_t topic, const std::string& text) {
        pipeline.publish(topic, text);
    };
    run_kmod_loop(stop_requested, publish);
}

// Every line leaves through the agent's own pub/sub client, counted by type.
void publish_lines(event_line_batch& lines)
{
    for (const auto& [topic, line] : lines)
        count_published_line(topic);
    data_comm::agent_client().publish_batch(lines);
}

// Every subscriber of the topic is told in its stream.
void announce_lost_records(std::int32_t topic, std::uint64_t count)
{
    data_comm::pubsub_service().announce_ring_loss(topic, count);
}

} // namespace

int main(int argc, char** argv)
{
    // The loaders parse the kernel's BTF (megabytes) on their threads at start. A fixed
    // threshold keeps such buffers in mappings of their own, given back when freed; glibc's
    // adaptive one would move them into thread arenas that stay resident for good.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // Progress lines reach a log file or the journal as they happen.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    vardex::libs::logger_init(vardex::libs::INFO, true, "vardex-ebpf", nullptr);
    install_stop_handlers();
    const agent_options options = parse_agent_options(argc, argv);
    if (auto status = answer_agent_query(options))
        return *status;
    umask(077);
    if (auto status = refuse_agent_options(options))
        return *status;
    event_pipeline pipeline(publish_lines, vardex::agent::pipeline::system_clock, announce_lost_records);
    if (!options.metrics_address.empty()) {
        try {
            serve_agent_metrics(options.metrics_address, pipeline);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }

    std::printf("ringbuf size is set to %uMb\n", options.ring_mib);
    std::fflush(stdout);
    const std::uint32_t ring_bytes = options.ring_mib << 20;

    if (const int r = kmod_ringbuf_attach(); r != 0) {
        std::fprintf(stderr, "cannot attach to ringbuffer, r:%d\n", r);
        return 1;
    }

    std::thread server(data_comm::run_pubsub_server);
    data_comm::PubSubClient& client = data_comm::agent_client();
    client.connect(grpc::CreateChannel(data_comm::server_address(), grpc::InsecureChannelCredentials()));
    client.connect_in_process(data_comm::pubsub_service());

    try {
        run_ebpf_agent(pipeline, ring_bytes);
    } catch (const std::exception& e) {
        VARDEX_LOG(vardex::libs::ERROR, "Exiting due to error: " << e.what());
        exit_now(1);
    } catch (...) {
        VARDEX_LOG(vardex::libs::ERROR, "Exiting due to unknown exception");
        exit_now(1);
    }

    relay_kernel_module_records(pipeline);
    kmod_ringbuf_detach();
    std::puts("Wait grpc server shutdown");
    std::fflush(stdout);
    if (is_service_active("vardex-research") == 0)
        data_comm::stop_pubsub_server();
    server.join();
    return 0;
}
