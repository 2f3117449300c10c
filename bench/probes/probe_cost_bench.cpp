// The cost the process and program probes add to the system calls they trace:
// getuid, execve, credential change (setresgid), pipe2 and ptrace attach
// loops, first with no objects loaded, then with both objects loaded and
// topic_map at 0 (gated off) and at 0x0FFFFFFF. Each object takes its fentry/
// fexit programs where the kernel allows them, else their tracepoint
// alternatives; the loaders' lines on standard error say which.
// The loaders run in a forked "agent" process, as the agent does, so that the
// measured loops are not dropped by the own-process filter.
#include "agent_process.hpp"
#include "ebpf-agent/probes/probe_objects.hpp"
#include "support/child_process.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

void getuid_loop(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(getuid());
}

void execve_loop(benchmark::State& state) {
  for (auto _ : state) vardex::test::run_child([] { return vardex::test::exec_program("/bin/true", {"true"}, {}); });
}

// Two credential commits per iteration: the effective gid away and back.
void setresgid_loop(benchmark::State& state) {
  for (auto _ : state) {
    if (setresgid(-1, 65534, -1) != 0 || setresgid(-1, 0, -1) != 0) state.SkipWithError("setresgid refused");
  }
}

void pipe2_loop(benchmark::State& state) {
  int fds[2];
  for (auto _ : state) {
    if (pipe2(fds, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe2 failed");
      break;
    }
    close(fds[0]);
    close(fds[1]);
  }
}

// Attaching to oneself is refused inside ptrace_attach: a "failed" record each time.
void ptrace_attach_loop(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ptrace(PTRACE_ATTACH, getpid(), nullptr, nullptr));
}

class collecting_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        times[run.run_name.function_name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
  }
  struct figures {
    double real = 0;
    double cpu = 0;
  };
  std::map<std::string, figures> times;
};

// Five repetitions of each loop; the median stands for the phase, so that a
// burst of load from elsewhere on the machine does not decide a ratio.
void run_phase(const std::string& phase, collecting_reporter& reporter) {
  benchmark::ClearRegisteredBenchmarks();
  const auto repeated = [](benchmark::internal::Benchmark* b) { b->Repetitions(5)->ReportAggregatesOnly(true); };
  repeated(benchmark::RegisterBenchmark(("getuid/" + phase).c_str(), getuid_loop));
  repeated(benchmark::RegisterBenchmark(("execve/" + phase).c_str(), execve_loop)->Iterations(40));
  repeated(benchmark::RegisterBenchmark(("setresgid/" + phase).c_str(), setresgid_loop));
  repeated(benchmark::RegisterBenchmark(("pipe2/" + phase).c_str(), pipe2_loop));
  repeated(benchmark::RegisterBenchmark(("ptrace_attach/" + phase).c_str(), ptrace_attach_loop));
  benchmark::RunSpecifiedBenchmarks(&reporter);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  collecting_reporter reporter;
  run_phase("unloaded", reporter);
  {
    agent_process agent({&vardex::agent::probes::process_probes, &vardex::agent::probes::program_probes});
    if (!agent.ready()) {
      std::fprintf(stderr, "BENCH the probe objects could not be loaded\n");
      return 1;
    }
    if (!agent.set_mask(0)) return 1;
    run_phase("gated_off", reporter);
    if (!agent.set_mask(0x0FFFFFFF)) return 1;
    run_phase("gated_on", reporter);
  }
  // The probes run inside the measured process's system calls, so its CPU time
  // holds their cost even when a busy machine stretches the real time; the
  // execve loop's work is in its children, so only its real time counts.
  for (const char* loop : {"getuid", "execve", "setresgid", "pipe2", "ptrace_attach"})
    for (const char* phase : {"gated_off", "gated_on"}) {
      const auto base = reporter.times[std::string(loop) + "/unloaded"];
      const auto with = reporter.times[std::string(loop) + "/" + phase];
      std::printf("BENCH %s %s: real %.1f ns vs %.1f ns unloaded, ratio %.2f; cpu %.1f ns vs %.1f ns, ratio %.2f\n",
                  loop, phase, with.real, base.real, base.real > 0 ? with.real / base.real : 0.0, with.cpu, base.cpu,
                  base.cpu > 0 ? with.cpu / base.cpu : 0.0);
    }
  benchmark::Shutdown();
  return 0;
}
