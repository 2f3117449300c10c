// A loader running on its own thread for the length of a test, as the agent runs it.
#pragma once

#include <bpf/libbpf.h>

#include <cstdint>
#include <thread>

namespace probe_test {

using loader_run = int (*)(ring_buffer_sample_fn, int32_t, int32_t);
using loader_stop = void (*)();

class running_loader {
 public:
  running_loader(loader_run run, loader_stop stop, int32_t start_mask = 0x0FFFFFFF,
                 int32_t ring_bytes = 4 << 20);
  ~running_loader();
  running_loader(const running_loader&) = delete;
  running_loader& operator=(const running_loader&) = delete;

  // Stops the loader and returns its result.
  int finish();

 private:
  loader_stop stop_;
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
