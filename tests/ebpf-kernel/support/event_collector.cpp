/*
 * Expands each sample, drops events from unrelated processes and keeps the newest 512 for the
 * tests to search with a predicate. The callback and the searches share the deque, the process set
 * and the expander under one lock. A waiting test searches the whole deque again after each
 * wake-up, and results are handed out as copies.
 */
#include "event_collector.hpp"

#include "ebpf-agent/pipeline/record_expander.hpp"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace probe_test {
namespace {

constexpr size_t max_kept = 512;

std::mutex lock;
std::condition_variable arrived;
std::deque<ebpf_event> kept;
// Starts with the test process itself. A record whose pid or parent is already here adds its own
// pid, so the set grows down the process tree; clear_events does not shrink it.
std::set<uint32_t> family{static_cast<uint32_t>(getpid())};
vardex::agent::pipeline::record_expander expander;
size_t malformed = 0;

}  // namespace

int collect_sample(void*, void* data, size_t size) {
  std::lock_guard guard(lock);
  const ebpf_event* event = expander.expand(data, size);
  if (event == nullptr) {
    ++malformed;
    return 0;
  }
  // Records of one process arrive in order, so a child's first record names its
  // parent before any grandchild's record names the child.
  if (family.count(event->pid) == 0 && family.count(event->ppid) == 0) return 0;
  family.insert(event->pid);
  if (kept.size() == max_kept) kept.pop_front();
  // Copied because the next sample reuses the same expander.
  kept.push_back(*event);
  arrived.notify_all();
  return 0;
}

void clear_events() {
  std::lock_guard guard(lock);
  kept.clear();
}

// The predicate runs with the lock held, so it must not call back into the functions here: the
// mutex is not recursive.
std::vector<ebpf_event> events_matching(const event_predicate& match) {
  std::lock_guard guard(lock);
  std::vector<ebpf_event> found;
  for (const ebpf_event& event : kept)
    if (match(event)) found.push_back(event);
  return found;
}

std::vector<ebpf_event> wait_for_events(const event_predicate& match, size_t count,
                                        std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<ebpf_event> found = events_matching(match);
    if (found.size() >= count || std::chrono::steady_clock::now() >= deadline) return found;
    std::unique_lock guard(lock);
    // An event can arrive between the search and this lock, and its notification is then missed.
    // The 50 ms cap makes the loop search again anyway and notice the deadline.
    arrived.wait_for(guard, std::chrono::milliseconds(50));
  }
}

size_t malformed_samples() {
  std::lock_guard guard(lock);
  return malformed;
}

}  // namespace probe_test
