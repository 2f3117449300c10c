// The file object's probe tests share one loader run per test binary: this
// fixture starts it, and the helpers trigger and find records of child processes
// (the loader's own process is filtered out by the object).
#pragma once

#include "captured_output.hpp"
#include "ebpf-agent/render/file_lines.hpp"
#include "ebpf-agent/render/process_lines.hpp"
#include "ebpf-agent/probes/probe_objects.hpp"
#include "event_collector.hpp"
#include "host_facts.hpp"
#include "kernel_support.hpp"
#include "running_loader.hpp"
#include "scratch_mount.hpp"
#include "storm_support.hpp"
#include "support/child_process.hpp"
#include "tracefs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace file_probe_test {

using namespace probe_test;
using vardex::test::child_result;
using vardex::test::run_child;

// True when a system-call tracepoint program stands in for the trampoline
// program here: a call by path then carries no entry or inode.
inline bool served_by_tracepoint(const char* program) {
  const std::vector<std::string> serving = serving_programs("file", program);
  return !serving.empty() && serving.front() != program;
}

inline std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

inline event_predicate named(const char* name, pid_t pid) {
  return [name = std::string(name), pid](const ebpf_event& e) {
    return e.pid == static_cast<uint32_t>(pid) && FIELD_TEXT(e.event_name) == name;
  };
}

inline event_predicate marked(const char* marker, pid_t pid) {
  return [marker = std::string(marker), pid](const ebpf_event& e) {
    return named(EVENT_SETFILEATTR, pid)(e) && FIELD_TEXT(e.finfo.name) == marker;
  };
}

inline std::vector<ebpf_event> records_of(pid_t pid) {
  return events_matching([pid](const ebpf_event& e) { return e.pid == static_cast<uint32_t>(pid); });
}

// The renderer pairs a start record with the end that follows it, in arrival order.
inline void expect_start_before_end(pid_t pid, const char* start_marker, const char* end_marker) {
  const std::vector<ebpf_event> records = records_of(pid);
  const auto position = [&](const char* marker) {
    for (size_t i = 0; i < records.size(); ++i)
      if (marked(marker, pid)(records[i])) return i;
    return records.size();
  };
  EXPECT_LT(position(start_marker), position(end_marker)) << start_marker;
}

// The *xattrat calls, which the C library does not wrap yet (x86-64 numbers).
constexpr long setxattrat_call = 463;
constexpr long getxattrat_call = 464;
constexpr long removexattrat_call = 466;

struct xattr_arguments {
  uint64_t value;
  uint32_t size;
  uint32_t flags;
};

inline bool kernel_has_xattrat_calls() {
  return syscall(removexattrat_call, -1, "", 0, "", 0, 0) == 0 || errno != ENOSYS;
}

inline int set_and_remove_xattrat(int dfd, const char* path, unsigned int at_flags) {
  const xattr_arguments args = {reinterpret_cast<uintptr_t>("v"), 1, 0};
  if (syscall(setxattrat_call, dfd, path, at_flags, "trusted.vardex", &args, sizeof(args)) != 0) return 1;
  return static_cast<int>(syscall(removexattrat_call, dfd, path, at_flags, "trusted.vardex"));
}

// A short pause for records that must not arrive.
inline void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

inline int create_file(const std::string& path, mode_t mode = 0644) {
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY, mode);
  if (fd < 0) return 1;
  close(fd);
  return 0;
}

class FileProbes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mount_tracefs();
    if (serving_programs("file", "do_filp_open_exit").empty()) {
      not_loadable = unsupported_reason("file", "do_filp_open_exit");
      return;
    }
    loader = std::make_unique<running_loader>(vardex::agent::probes::file_probes);
    if (!wait_for_loaded_object()) {
      not_loadable = "the file object did not load";
      return;
    }
    set_topic_mask(TOPIC_MASK_ALL);
    // The programs are attached once a creation is reported.
    scratch_dir probe("/tmp/vardex-file-attach");
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string path = probe / std::to_string(attempt);
      const child_result child = run_child([&] { return create_file(path); });
      if (!wait_for_events(named(EVENT_CREATEFILE, child.pid), 1, std::chrono::milliseconds(200)).empty()) return;
    }
    not_loadable = "no creation record arrived";
  }
  static void TearDownTestSuite() {
    if (loader) {
      EXPECT_EQ(loader->finish(), 0);
    }
    loader.reset();
  }
  void SetUp() override {
    if (!not_loadable.empty()) GTEST_SKIP() << "the file probes cannot run here: " << not_loadable;
    ASSERT_EQ(set_topic_mask(TOPIC_MASK_ALL), 1);
    clear_events();
  }

  // The only record with this name from a child running body.
  static ebpf_event only_record(const char* name, const std::function<int()>& body) {
    const child_result child = run_child(body);
    const auto found = wait_for_events(named(name, child.pid));
    EXPECT_EQ(found.size(), 1u) << name;
    return found.empty() ? ebpf_event{} : found[0];
  }

  static inline std::unique_ptr<running_loader> loader;
  static inline std::string not_loadable;
  scratch_dir dir{"/tmp/vardex-file-probes"};
};

}  // namespace file_probe_test
