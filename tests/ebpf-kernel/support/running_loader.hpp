// A loader running on its own thread for the length of a test, as the agent runs it.
#pragma once

#include "ebpf-agent/probes/probe_object.hpp"
#include "ebpf-agent/probes/ring_consumer.hpp"
#include "event_collector.hpp"

#include <cstdint>
#include <thread>

namespace probe_test {

class running_loader {
 public:
  // Records go to collect_sample unless another consumer is given.
  explicit running_loader(const vardex::agent::probes::probe_object& object, int32_t ring_bytes = 4 << 20,
                          vardex::agent::probes::ring_consumer consumer = {collect_sample});
  ~running_loader();
  running_loader(const running_loader&) = delete;
  running_loader& operator=(const running_loader&) = delete;

  // Stops the loader and returns its result.
  int finish();

 private:
  const vardex::agent::probes::probe_object& object_;
  int result_ = -1;
  std::thread thread_;
  bool finished_ = false;
};

// Writes mask into entry 0 of every topic_map this process holds open.
// Returns how many maps were written.
int set_topic_mask(int mask);

// Waits until this process holds a loaded topic_map (the loader got past loading).
bool wait_for_loaded_object(int expected_maps = 1);

// Runs /bin/true in children until one yields a record with this event name:
// the programs are attached from then on. Sets every topic on first.
bool wait_until_attached(const char* event_name);

}  // namespace probe_test
