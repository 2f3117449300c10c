// Records per second through kmod_ringbuf_poll + handle_kmod_record, fed by the
// device stand-in in a private root; the publisher only counts what it is handed.

#include "ebpf-agent/kmod/kmod_record.hpp"
#include "ebpf-agent/kmod/kmod_ringbuf.hpp"
#include "tools/kmod_standin_device.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

using vardex::agent::kmod::handle_kmod_record;
using vardex::agent::kmod::kmod_publisher;
using vardex::agent::kmod::kmod_ringbuf_attach;
using vardex::agent::kmod::kmod_ringbuf_detach;
using vardex::agent::kmod::kmod_ringbuf_poll;
using vardex::tools::kmod_standin_device;

constexpr int records_per_batch = 1000;

// Sets up a private root with its device and attaches to it for the object's lifetime. The
// environment variable is process-wide, so one instance at a time may exist.
class private_device {
public:
    private_device()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vardex-kmod-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        ::setenv("VARDEX_ROOT", root_.c_str(), 1);
        // The variable and the device must be in place before attaching: attach takes no path, so
        // nothing else here points it to this root.
        kmod_standin_device::create(root_ + "/dev/Vardex");
        if (kmod_ringbuf_attach() != 0)
            throw std::runtime_error("attach failed");
    }

    ~private_device()
    {
        // Detaches while the device file still exists, then removes the directory.
        kmod_ringbuf_detach();
        ::unsetenv("VARDEX_ROOT");
        std::filesystem::remove_all(root_);
    }

    std::string device_path() const { return root_ + "/dev/Vardex"; }

private:
    std::string root_;
};

// Arguments: text length, topic (0 = consumed without publishing).
void poll_and_handle(benchmark::State& state)
{
    // Declared before the producer, so the device exists when the producer opens it and outlives
    // it.
    private_device device;
    kmod_standin_device producer(device.device_path());
    std::uint64_t published = 0;
    kmod_publisher publish = [&published](std::int32_t, const std::string& text) { published += text.size(); };
    const std::string text(static_cast<std::size_t>(state.range(0)), 't');
    const auto topic = static_cast<std::int32_t>(state.range(1));
    for (auto _ : state) {
        // Filling the ring is left out of the time; the poll and the handling are what is
        // measured.
        state.PauseTiming();
        for (int i = 0; i < records_per_batch; ++i)
            producer.append(topic, text);
        state.ResumeTiming();
        if (kmod_ringbuf_poll(handle_kmod_record, &publish) != 0)
            state.SkipWithError("poll failed");
    }
    benchmark::DoNotOptimize(published);
    // Counts each batch in full, so the rates hold when one poll drains all 1000 records. With
    // 200-byte texts an iteration adds 200,000 bytes.
    state.SetItemsProcessed(state.iterations() * records_per_batch);
    state.SetBytesProcessed(state.iterations() * records_per_batch * state.range(0));
}

// The 200-byte text runs with topic 8 and topic 0, so the difference shows what publishing costs.
BENCHMARK(poll_and_handle)->ArgNames({"text", "topic"})->Args({16, 8})->Args({200, 8})->Args({2000, 8})->Args({200, 0})->UseRealTime();

} // namespace

BENCHMARK_MAIN();
