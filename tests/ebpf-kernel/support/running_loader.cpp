/*
 * Runs the probe loader on a thread inside the test process and lets tests follow it from outside.
 * The constructor starts run_probes, and finish() asks it to stop, joins the thread and hands back
 * its result. The free functions take no running_loader: they scan this process's descriptors for
 * topic_map arrays, so they act on every such map it holds, whichever loader opened it.
 */
#include "running_loader.hpp"

#include "event_collector.hpp"
#include "host_facts.hpp"
#include "ebpf-agent/probes/probe_loader.hpp"
#include "support/child_process.hpp"

#include <bpf/bpf.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace probe_test {
using vardex::test::child_result;
using vardex::test::exec_program;
using vardex::test::run_child;
namespace {

// Descriptors of this process's BPF maps named topic_map, found through /proc.
std::vector<int> own_topic_maps() {
  std::vector<int> found;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return found;
  while (dirent* entry = readdir(dir)) {
    // atoi gives 0 for "." and "..", so the next test drops them together with the standard
    // streams.
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2) continue;
    bpf_map_info info = {};
    __u32 length = sizeof(info);
    // The call fails on descriptors that are not BPF objects, such as files and sockets, which are
    // skipped here.
    if (bpf_obj_get_info_by_fd(fd, &info, &length) != 0) continue;
    if (info.type == BPF_MAP_TYPE_ARRAY && std::strcmp(info.name, "topic_map") == 0) found.push_back(fd);
  }
  closedir(dir);
  return found;
}

}  // namespace

running_loader::running_loader(const vardex::agent::probes::probe_object& object, int32_t ring_bytes,
                               vardex::agent::probes::ring_consumer consumer)
    : object_(object) {
  // The thread writes result_ through this, so the object must stay in place until the join.
  thread_ = std::thread([this, ring_bytes, consumer] {
    result_ = vardex::agent::probes::run_probes(object_, consumer, ring_bytes);
  });
}

// A std::thread destroyed while joinable ends the program, so a test that leaves early still has
// to join here.
running_loader::~running_loader() { finish(); }

int running_loader::finish() {
  // Makes a second call, such as the destructor's after a test's own, return the stored result
  // without stopping or joining again.
  if (!finished_) {
    finished_ = true;
    vardex::agent::probes::stop_probes(object_);
    thread_.join();
  }
  // Read only after the join, which orders it after the loader thread's write.
  return result_;
}

int set_topic_mask(int mask) {
  int written = 0;
  const uint32_t slot = 0;
  for (int fd : own_topic_maps())
    if (bpf_map_update_elem(fd, &slot, &mask, BPF_ANY) == 0) ++written;
  return written;
}

bool wait_for_loaded_object(int expected_maps) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (static_cast<int>(own_topic_maps().size()) >= expected_maps) return true;
    usleep(20000);
  }
  return false;
}

bool wait_until_attached(const char* event_name) {
  set_topic_mask(0x0FFFFFFF);
  const std::string name = event_name;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const child_result child = run_child([] { return exec_program("/bin/true", {"true"}, {}); });
    // Matching the child's pid keeps out records of other processes. With 100 attempts of up to
    // 200 ms each, the waits add up to about 20 seconds.
    const auto seen = wait_for_events(
        [&](const ebpf_event& e) { return e.pid == static_cast<uint32_t>(child.pid) && FIELD_TEXT(e.event_name) == name; },
        1, std::chrono::milliseconds(200));
    if (!seen.empty()) return true;
  }
  return false;
}

}  // namespace probe_test
