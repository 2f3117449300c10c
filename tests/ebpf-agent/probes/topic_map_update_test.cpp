// update_topic_map and detach_disabled_probes on a real loaded program object.
#include "captured_output.hpp"
#include "child_process.hpp"
#include "ebpf-agent/probes/kernel_adaptation.hpp"
#include "ebpf-agent/probes/probe_alternatives.hpp"
#include "program_fentry.skel.h"
#include "ebpf-agent/probes/topic_map_update.hpp"

#include <bpf/bpf.h>
#include <gtest/gtest.h>

#include <cstring>

using probe_test::captured_output;

namespace {

const std::vector<probe_group> groups = {
    {1024, {"handle_execve_cmd"}},
    {512, with_alternatives({"handle_dopipe2"}, program_object_alternatives())},
    {2048, with_alternatives({"handle_ptrace_attach", "no_such_program"}, program_object_alternatives())},
};

const loader_profile profile = {
    .label = "test",
    .open_failed = "",
    .load_failure_shows_error = false,
    .started = "",
    .params_failed = "",
    .monitor_failed = "",
    .received = "",
    .map_updated = "test update map ok\n",
    .groups = groups,
};

class LoadedProgramObject : public ::testing::Test {
 protected:
  void SetUp() override {
    probe_test::mount_tracefs();
    object = program_fentry_bpf__open();
    ASSERT_NE(object, nullptr);
    captured_output quiet(2);
    adapt_to_kernel(object->obj, "test", program_object_alternatives());
    if (program_fentry_bpf__load(object) != 0) GTEST_SKIP() << "BPF objects cannot be loaded here";
    ASSERT_EQ(program_fentry_bpf__attach(object), 0);
  }
  void TearDown() override { program_fentry_bpf__destroy(object); }

  int stored_mask() const {
    const uint32_t slot = 0;
    int mask = -1;
    EXPECT_EQ(bpf_map_lookup_elem(bpf_map__fd(object->maps.topic_map), &slot, &mask), 0);
    return mask;
  }

  bool listed(const char* name) const {
    for (int i = 0; i < object->skeleton->prog_cnt; ++i)
      if (std::strcmp(object->skeleton->progs[i].name, name) == 0) return true;
    return false;
  }

  program_fentry_bpf* object = nullptr;
};

TEST_F(LoadedProgramObject, UpdateWritesEntryZero) {
  EXPECT_EQ(stored_mask(), 0);
  for (int mask : {4, 0x0FFFFFFF, 0}) {
    captured_output out(1);
    EXPECT_EQ(update_topic_map(profile, object->skeleton, mask), 0);
    EXPECT_EQ(stored_mask(), mask);
    EXPECT_EQ(out.text(), "test update map ok\n");
  }
}

TEST_F(LoadedProgramObject, UpdateWithoutTopicMapFails) {
  bpf_object_skeleton empty = {};
  captured_output err(2);
  EXPECT_EQ(update_topic_map(profile, &empty, 4), -1);
  EXPECT_EQ(err.text(), "Failed to get map descriptor\n");
}

TEST_F(LoadedProgramObject, DetachRemovesClearedGroupsOnce) {
  const int before = object->skeleton->prog_cnt;
  bpf_link* execve_link = object->links.handle_execve_cmd;
  ASSERT_NE(execve_link, nullptr);
  captured_output err(2);
  detach_disabled_probes(profile, object->skeleton, 0x0FFFFFFF & ~1024);
  EXPECT_EQ(err.text(), "handle_execve_cmd is not enabled\n");
  EXPECT_EQ(object->skeleton->prog_cnt, before - 1);
  EXPECT_FALSE(listed("handle_execve_cmd"));
  EXPECT_TRUE(listed("handle_dopipe2"));
  EXPECT_TRUE(listed("handle_ptrace_attach"));
  EXPECT_EQ(object->links.handle_execve_cmd, nullptr);
  // Detached, still loaded.
  EXPECT_GE(bpf_program__fd(object->progs.handle_execve_cmd), 0);
}

TEST_F(LoadedProgramObject, DetachWithEveryBitSetChangesNothing) {
  const int before = object->skeleton->prog_cnt;
  captured_output err(2);
  detach_disabled_probes(profile, object->skeleton, 0x0FFFFFFF);
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(object->skeleton->prog_cnt, before);
}

TEST_F(LoadedProgramObject, DetachNamesEveryProgramOfEveryClearedGroup) {
  captured_output err(2);
  detach_disabled_probes(profile, object->skeleton, 0);
  // Alternatives are named whether or not they were chosen, after their primaries.
  EXPECT_EQ(err.text(),
            "handle_execve_cmd is not enabled\nhandle_dopipe2 is not enabled\nhandle_pipe2_tp is not enabled\n"
            "handle_pipe_tp is not enabled\nhandle_ptrace_attach is not enabled\n"
            "handle_ptrace_enter_tp is not enabled\nhandle_ptrace_exit_tp is not enabled\n");
  EXPECT_EQ(object->skeleton->prog_cnt, 0);
}

}  // namespace
