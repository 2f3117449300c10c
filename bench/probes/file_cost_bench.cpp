// The cost the file object adds to the calls it traces: a read loop, an
// open/close loop, time and mode changes by path and by descriptor, and a
// creation and deletion through a directory descriptor, first with no objects loaded, then with the file object
// loaded and topic_map at 0 (gated off) and at 0x0FFFFFFF. The phases are
// repeated in rounds and the fastest time of each is kept, so that load from
// outside the measured loop, which comes and goes, does not decide a ratio.
// The programs run inside the measured calls, so the process's CPU time holds
// their cost even when a busy machine stretches the real time; both are shown.
// The programs that serve the measured calls are named first: the trampoline
// programs, or the system-call tracepoint programs standing in for them.
#include "agent_process.hpp"
#include "ebpf-agent/probes/probe_objects.hpp"
#include "kernel_support.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>

namespace {

const char* const sample_path = "/tmp/vardex-file-cost-sample";
constexpr int rounds = 3;

void read_loop(benchmark::State& state) {
  const int fd = open(sample_path, O_RDONLY);
  char buffer[64];
  for (auto _ : state) benchmark::DoNotOptimize(pread(fd, buffer, sizeof(buffer), 0));
  close(fd);
}

void open_close_loop(benchmark::State& state) {
  for (auto _ : state) close(open(sample_path, O_RDONLY));
}

void utimensat_loop(benchmark::State& state) {
  const timespec times[2] = {{1000, 1}, {2000, 2}};
  for (auto _ : state) benchmark::DoNotOptimize(utimensat(AT_FDCWD, sample_path, times, 0));
}

void futimens_loop(benchmark::State& state) {
  const int fd = open(sample_path, O_RDONLY);
  for (auto _ : state) benchmark::DoNotOptimize(futimens(fd, nullptr));
  close(fd);
}

void chmod_loop(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(chmod(sample_path, 0644));
}

void fchmod_loop(benchmark::State& state) {
  const int fd = open(sample_path, O_RDONLY);
  for (auto _ : state) benchmark::DoNotOptimize(fchmod(fd, 0644));
  close(fd);
}

void create_unlinkat_loop(benchmark::State& state) {
  const int dir = open("/tmp", O_RDONLY | O_DIRECTORY);
  for (auto _ : state) {
    close(openat(dir, "vardex-file-cost-unlinked", O_CREAT | O_WRONLY, 0644));
    benchmark::DoNotOptimize(unlinkat(dir, "vardex-file-cost-unlinked", 0));
  }
  close(dir);
}

const std::pair<const char*, void (*)(benchmark::State&)> loops[] = {
    {"read", read_loop},           {"open_close", open_close_loop}, {"utimensat", utimensat_loop},
    {"futimens", futimens_loop},   {"chmod", chmod_loop},           {"fchmod", fchmod_loop},
    {"create_unlinkat", create_unlinkat_loop},
};

class collecting_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;
      const bool first = times.count(name) == 0;
      figures& kept = times[name];
      if (first || run.GetAdjustedRealTime() < kept.real) kept.real = run.GetAdjustedRealTime();
      if (first || run.GetAdjustedCPUTime() < kept.cpu) kept.cpu = run.GetAdjustedCPUTime();
    }
  }
  struct figures {
    double real = 0;
    double cpu = 0;
  };
  std::map<std::string, figures> times;
};

void run_phase(const std::string& phase, collecting_reporter& reporter) {
  benchmark::ClearRegisteredBenchmarks();
  for (const auto& [name, loop] : loops) benchmark::RegisterBenchmark((std::string(name) + "/" + phase).c_str(), loop);
  benchmark::RunSpecifiedBenchmarks(&reporter);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  FILE* sample = std::fopen(sample_path, "w");
  if (sample == nullptr) return 1;
  std::fputs("sixty-four bytes of sample text for the read loop to read back.\n", sample);
  std::fclose(sample);
  for (const char* program : {"fexit_vfs_read", "do_filp_open_exit", "fentry_vfs_utimes", "fentry_chmod_common",
                              "fexit_vfs_unlink"}) {
    std::string serving;
    for (const std::string& name : probe_test::serving_programs("file", program)) serving += " " + name;
    std::printf("BENCH file %s served by%s\n", program, serving.empty() ? " nothing" : serving.c_str());
  }
  collecting_reporter reporter;
  for (int round = 0; round < rounds; ++round) {
    run_phase("unloaded", reporter);
    agent_process agent({&vardex::agent::probes::file_probes});
    if (!agent.ready()) {
      std::fprintf(stderr, "BENCH the file object could not be loaded\n");
      return 1;
    }
    if (!agent.set_mask(0)) return 1;
    run_phase("gated_off", reporter);
    if (!agent.set_mask(0x0FFFFFFF)) return 1;
    run_phase("gated_on", reporter);
  }
  for (const auto& [loop, body] : loops)
    for (const char* phase : {"gated_off", "gated_on"}) {
      const auto base = reporter.times[std::string(loop) + "/unloaded"];
      const auto with = reporter.times[std::string(loop) + "/" + phase];
      std::printf("BENCH file %s %s: real %.1f ns vs %.1f ns unloaded, ratio %.2f; cpu %.1f ns vs %.1f ns, ratio %.2f\n",
                  loop, phase, with.real, base.real, base.real > 0 ? with.real / base.real : 0.0, with.cpu, base.cpu,
                  base.cpu > 0 ? with.cpu / base.cpu : 0.0);
    }
  unlink(sample_path);
  benchmark::Shutdown();
  return 0;
}
