// The cost the process and program probes add to the system calls they trace:
// a getuid loop and an execve loop, first with no objects loaded, then with
// both objects loaded and topic_map at 0 (gated off) and at 0x0FFFFFFF.
// The loaders run in a forked "agent" process, as the agent does, so that the
// measured loops are not dropped by the own-process filter.
#include "agent_process.hpp"
#include "child_process.hpp"
#include "ebpf_loaders.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

void getuid_loop(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(getuid());
}

void execve_loop(benchmark::State& state) {
  for (auto _ : state) probe_test::run_child([] { return probe_test::exec_program("/bin/true", {"true"}, {}); });
}

class collecting_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) times[run.run_name.function_name] = run.GetAdjustedRealTime();
  }
  std::map<std::string, double> times;
};

void run_phase(const std::string& phase, collecting_reporter& reporter) {
  benchmark::ClearRegisteredBenchmarks();
  benchmark::RegisterBenchmark(("getuid/" + phase).c_str(), getuid_loop);
  benchmark::RegisterBenchmark(("execve/" + phase).c_str(), execve_loop)->Iterations(200);
  benchmark::RunSpecifiedBenchmarks(&reporter);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  collecting_reporter reporter;
  run_phase("unloaded", reporter);
  {
    agent_process agent({{run_process_probes, stop_process_probes}, {run_program_probes, stop_program_probes}});
    if (!agent.ready()) {
      std::fprintf(stderr, "BENCH the probe objects could not be loaded\n");
      return 1;
    }
    if (!agent.set_mask(0)) return 1;
    run_phase("gated_off", reporter);
    if (!agent.set_mask(0x0FFFFFFF)) return 1;
    run_phase("gated_on", reporter);
  }
  for (const char* loop : {"getuid", "execve"})
    for (const char* phase : {"gated_off", "gated_on"}) {
      const double base = reporter.times[std::string(loop) + "/unloaded"];
      const double with = reporter.times[std::string(loop) + "/" + phase];
      std::printf("BENCH %s %s: %.1f ns vs %.1f ns unloaded, ratio %.2f\n", loop, phase, with, base,
                  base > 0 ? with / base : 0.0);
    }
  benchmark::Shutdown();
  return 0;
}
