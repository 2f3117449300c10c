/*
 * Polls topic 0 on a thread of its own and turns each newly announced mask into the agent's
 * subscribed topics and, if the loader supplied an updater and a skeleton, into an update of its
 * BPF object. The reader handle and stop flag sit in loader_state, shared with the loader's
 * clean-up; a null handle or a raised flag ends the loop.
 */
#include "topic_monitor.hpp"

#include "ebpf-agent/subscribed_topics.hpp"
#include "vardex_sub.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr int control_buffer_size = 4096;

bool has_hex_digit(const char* text) {
  for (const char* c = text; *c != '\0'; ++c)
    if (std::strchr("0123456789abcdefABCDEF", *c) != nullptr) return true;
  return false;
}

void release_reader(loader_state& state) {
  // The exchange gives the handle to one caller only, so racing clean-ups cannot unsubscribe it
  // twice.
  if (void* reader = state.control_reader.exchange(nullptr)) SecMsgUnSub(reader);
}

}  // namespace

void handle_control_message(const monitor_params& params, const char* text) {
  std::printf(params.profile->received, text);
  std::fflush(stdout);
  if (std::strstr(text, "keepalive") != nullptr || !has_hex_digit(text)) return;
  const int mask = std::atoi(text);
  loader_state& state = *params.state;
  // A repeated announcement of the current mask ends here, leaving the topics and the map
  // untouched.
  if (mask == state.last_mask) return;
  std::printf("topic = %d\n", mask);
  state.last_mask = mask;
  vardex::agent::set_subscribed_topics(mask);
  if (params.update != nullptr && params.skeleton != nullptr)
    params.update(*params.profile, params.skeleton, mask);
}

void* topic_monitor(void* raw) {
  const auto& params = *static_cast<const monitor_params*>(raw);
  loader_state& state = *params.state;
  void* reader = SecMsgSub(0);
  if (reader == nullptr) return nullptr;
  state.control_reader.store(reader);
  // A clean-up that ran before the store found no reader to release.
  if (state.stop.load() != 0) {
    release_reader(state);
    return nullptr;
  }
  char buffer[control_buffer_size] = {};
  while (state.stop.load() == 0) {
    void* current = state.control_reader.load();
    if (current == nullptr) break;
    SecMsgReadFrom(current, buffer, control_buffer_size);
    buffer[control_buffer_size - 1] = '\0';
    // Empty text counts as no message; the pause keeps the loop from spinning.
    if (buffer[0] == '\0') {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    handle_control_message(params, buffer);
  }
  return nullptr;
}
