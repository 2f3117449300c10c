// The cost the network object adds to the traffic it watches: a TCP connect
// and close loop on loopback, a connected UDP send and receive loop between
// two non-loopback local addresses (every packet reported when gated on), and
// the same UDP loop over 127.0.0.1 (every packet parsed, none reported).
// First with no object loaded, then with the network object loaded and
// topic_map at 0 (gated off) and at 0x0FFFFFFF. The object takes its fentry
// programs where the kernel allows them, else their tracepoint alternatives;
// the loader's lines on standard error say which. On loopback the receive path
// runs in the sending task, so its cost is inside the measured loop and its
// CPU time; the real time also holds the agent's draining of the ring, which
// competes for the CPUs. The phases are repeated in rounds and the fastest
// time of each is kept.
#include "agent_process.hpp"
#include "ebpf-agent/probes/probe_objects.hpp"
#include "loopback_alias.hpp"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr int rounds = 3;

sockaddr_in endpoint(const char* address, uint16_t port) {
  sockaddr_in where = {};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  inet_pton(AF_INET, address, &where.sin_addr);
  return where;
}

// A socket of this type bound to address and a free port, and its address.
int bound_socket(int type, const char* address, sockaddr_in& where) {
  const int fd = socket(AF_INET, type, 0);
  where = endpoint(address, 0);
  socklen_t length = sizeof(where);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof(where)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// A reset instead of a FIN, so that no TIME_WAIT socket holds a port.
void close_with_reset(int fd) {
  const linger now = {1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof(now));
  close(fd);
}

void tcp_connect_close_loop(benchmark::State& state) {
  sockaddr_in where;
  const int server = bound_socket(SOCK_STREAM, "127.0.0.1", where);
  if (server < 0 || listen(server, 64) != 0) {
    state.SkipWithError("no listener");
    return;
  }
  for (auto _ : state) {
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(client, reinterpret_cast<const sockaddr*>(&where), sizeof(where)) != 0) {
      close(client);
      state.SkipWithError("connect failed");
      break;
    }
    close(accept(server, nullptr, nullptr));
    close_with_reset(client);
  }
  close(server);
}

void udp_send_receive(benchmark::State& state, const char* address) {
  sockaddr_in to, from;
  const int receiver = bound_socket(SOCK_DGRAM, address, to);
  const int sender = bound_socket(SOCK_DGRAM, address, from);
  if (receiver < 0 || sender < 0 || connect(sender, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) {
    state.SkipWithError("no UDP pair");
  } else {
    char buffer[16] = "datagram";
    for (auto _ : state) {
      if (send(sender, buffer, 8, 0) != 8 || recv(receiver, buffer, sizeof(buffer), 0) != 8) {
        state.SkipWithError("datagram lost");
        break;
      }
    }
  }
  if (sender >= 0) close(sender);
  if (receiver >= 0) close(receiver);
}

void udp_reported_loop(benchmark::State& state) { udp_send_receive(state, probe_test::loopback_alias_ip); }
void udp_loopback_loop(benchmark::State& state) { udp_send_receive(state, "127.0.0.1"); }

class collecting_reporter : public benchmark::ConsoleReporter {
 public:
  struct figures {
    double real = 0;
    double cpu = 0;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      figures& kept = times[run.run_name.function_name];
      const double real = run.GetAdjustedRealTime();
      const double cpu = run.GetAdjustedCPUTime();
      if (kept.real == 0 || real < kept.real) kept.real = real;
      if (kept.cpu == 0 || cpu < kept.cpu) kept.cpu = cpu;
    }
  }
  std::map<std::string, figures> times;
};

void run_phase(const std::string& phase, collecting_reporter& reporter) {
  benchmark::ClearRegisteredBenchmarks();
  benchmark::RegisterBenchmark(("tcp_connect_close/" + phase).c_str(), tcp_connect_close_loop);
  benchmark::RegisterBenchmark(("udp_send_receive/" + phase).c_str(), udp_reported_loop);
  benchmark::RegisterBenchmark(("udp_loopback_send_receive/" + phase).c_str(), udp_loopback_loop);
  benchmark::RunSpecifiedBenchmarks(&reporter);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const probe_test::loopback_alias alias;
  if (!alias.added()) {
    std::fprintf(stderr, "BENCH cannot add %s to lo\n", probe_test::loopback_alias_ip);
    return 1;
  }
  collecting_reporter reporter;
  for (int round = 0; round < rounds; ++round) {
    run_phase("unloaded", reporter);
    agent_process agent({&vardex::agent::probes::net_probes});
    if (!agent.ready()) {
      std::fprintf(stderr, "BENCH the network object could not be loaded\n");
      return 1;
    }
    if (!agent.set_mask(0)) return 1;
    run_phase("gated_off", reporter);
    if (!agent.set_mask(0x0FFFFFFF)) return 1;
    run_phase("gated_on", reporter);
  }
  for (const char* loop : {"tcp_connect_close", "udp_send_receive", "udp_loopback_send_receive"})
    for (const char* phase : {"gated_off", "gated_on"}) {
      const auto base = reporter.times[std::string(loop) + "/unloaded"];
      const auto with = reporter.times[std::string(loop) + "/" + phase];
      std::printf("BENCH net %s %s: real %.1f ns vs %.1f ns unloaded, ratio %.2f; cpu %.1f ns vs %.1f ns, ratio %.2f\n",
                  loop, phase, with.real, base.real, base.real > 0 ? with.real / base.real : 0.0, with.cpu, base.cpu,
                  base.cpu > 0 ? with.cpu / base.cpu : 0.0);
    }
  benchmark::Shutdown();
  return 0;
}
