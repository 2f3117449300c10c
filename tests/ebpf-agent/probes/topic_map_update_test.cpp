// update_topic_map on a real loaded program object.
#include "captured_output.hpp"
#include "ebpf-agent/probes/kernel_adaptation.hpp"
#include "ebpf-agent/probes/probe_alternatives.hpp"
#include "program_fentry.skel.h"
#include "ebpf-agent/probes/topic_map_update.hpp"
#include "tracefs.hpp"

#include <bpf/bpf.h>
#include <gtest/gtest.h>

using probe_test::captured_output;
using namespace vardex::agent::probes;

namespace {

// Kept at file scope because object_under_test stores its address and is itself used by every test
// here.
loader_state state;
const probe_object object_under_test = {.label = "test", .ops = {}, .state = &state};

class LoadedProgramObject : public ::testing::Test {
 protected:
  void SetUp() override {
    probe_test::mount_tracefs();
    object = program_fentry_bpf__open();
    ASSERT_NE(object, nullptr);
    // Lives until SetUp returns, so messages written to standard error by the adaptation, the load
    // and the attach are all captured.
    captured_output quiet(2);
    // Has to come between open and load: libbpf lets a program be switched on or off for loading
    // just in that interval.
    adapt_to_kernel(object->obj, "test", program_object_alternatives());
    // A skip here keeps the test body from running, but TearDown still runs and destroys the
    // opened object.
    if (program_fentry_bpf__load(object) != 0) GTEST_SKIP() << "BPF objects cannot be loaded here";
    ASSERT_EQ(program_fentry_bpf__attach(object), 0);
  }
  void TearDown() override { program_fentry_bpf__destroy(object); }

  int stored_mask() const {
    const uint32_t slot = 0;
    // Starts at -1, so a failed lookup cannot be mistaken for the stored 0 that the first check
    // expects.
    int mask = -1;
    EXPECT_EQ(bpf_map_lookup_elem(bpf_map__fd(object->maps.topic_map), &slot, &mask), 0);
    return mask;
  }

  program_fentry_bpf* object = nullptr;
};

TEST_F(LoadedProgramObject, UpdateWritesEntryZero) {
  EXPECT_EQ(stored_mask(), 0);
  // Ending with 0 shows that a mask already set can be cleared again, not merely replaced by
  // another nonzero one.
  for (int mask : {4, 0x0FFFFFFF, 0}) {
    captured_output out(1);
    EXPECT_EQ(update_topic_map(object_under_test, object->skeleton, mask), 0);
    EXPECT_EQ(stored_mask(), mask);
    EXPECT_EQ(out.text(), "test update map ok\n");
  }
}

TEST_F(LoadedProgramObject, UpdateWithoutTopicMapFails) {
  // A zeroed skeleton lists no maps, so the lookup of the topic map has to fail before anything is
  // written.
  bpf_object_skeleton empty = {};
  captured_output err(2);
  EXPECT_EQ(update_topic_map(object_under_test, &empty, 4), -1);
  EXPECT_EQ(err.text(), "Failed to get map descriptor\n");
}

}  // namespace
