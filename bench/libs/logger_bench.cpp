// Cost of one log line as the daemons write it, and of a disabled call site.
#include "libs/logger.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using namespace vardex::libs;

void BM_enabled_line(benchmark::State& state)
{
    std::FILE* sink = std::fopen("/dev/null", "w");
    logger_init(INFO, true, "vardex-bench", sink);
    for (auto _ : state)
        VARDEX_LOG(INFO, "Command 'block_ip' finished with exit code " << 0);
    std::fclose(sink);
    logger_init(INFO, true, "unset", nullptr);
}
BENCHMARK(BM_enabled_line);

void BM_disabled_line(benchmark::State& state)
{
    for (auto _ : state)
        VARDEX_LOG(DEBUG4, "never composed " << state.iterations());
}
BENCHMARK(BM_disabled_line);

} // namespace

BENCHMARK_MAIN();
