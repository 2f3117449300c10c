#include "ebpf-agent/probes/loader_sigint.hpp"

#include <semaphore.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

std::atomic<loader_state*> sigint_owner{nullptr};
std::atomic<loader_state*> sigint_pending{nullptr};
sem_t sigint_wakeup;

// Async-signal-safe: lock-free atomics and sem_post only.
void on_sigint(int) {
  loader_state* state = sigint_owner.load();
  if (state == nullptr || state->cleaning.exchange(true)) return;
  sigint_pending.store(state);
  sem_post(&sigint_wakeup);
}

[[noreturn]] void watch_sigint() {
  while (sem_wait(&sigint_wakeup) != 0) {
  }
  std::fputs("\nReceived SIGINT, cleaning up...\n", stdout);
  sigint_pending.load()->stop.store(1);
  std::fflush(nullptr);
  // Other threads still run: skip static destructors; the kernel releases the
  // programs, maps and links with the process.
  _exit(SIGINT);
}

}  // namespace

void install_loader_sigint(loader_state& state) {
  static std::once_flag watcher_started;
  std::call_once(watcher_started, [] {
    sem_init(&sigint_wakeup, 0, 0);
    std::thread(watch_sigint).detach();
  });
  sigint_owner.store(&state);
  struct sigaction action = {};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}
