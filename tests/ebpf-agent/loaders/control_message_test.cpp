// How the topic monitor treats the texts announced on the control topic.
#include "captured_output.hpp"
#include "topic_monitor.hpp"

#include <gtest/gtest.h>

#include <vector>

using probe_test::captured_output;

namespace {

// The update callbacks get no test context, so they log their masks here. The list outlives each
// test and must be cleared before use.
std::vector<int> applied;

int record_update(const loader_profile&, bpf_object_skeleton*, int mask) {
  applied.push_back(mask);
  return 0;
}

const loader_profile profile = {
    .label = "test",
    .open_failed = "",
    .load_failure_shows_error = false,
    .started = "",
    .params_failed = "",
    .monitor_failed = "",
    .received = "Test Received message: %s\n",
    .map_updated = "",
    .groups = {},
};

TEST(ControlMessages, OnlyNewNumericMasksReachTheMap) {
  // A mask is applied only when it differs from last_mask. "beef" passes as having hexadecimal
  // digits but reads as decimal 0, so it changes 5 and leaves 0 alone; "xyz" has none and is
  // ignored even at 5. A keepalive anywhere in the text wins over leading digits.
  const struct {
    const char* what;
    int last_mask;
    const char* text;
    std::vector<int> applied;
    std::string printed;
  } cases[] = {
      {"a decimal mask", 0, "4", {4}, "Test Received message: 4\ntopic = 4\n"},
      {"leading blanks and sign", 0, "  -12", {-12}, "Test Received message:   -12\ntopic = -12\n"},
      {"keep-alive", 0, "keepalive", {}, "Test Received message: keepalive\n"},
      {"keep-alive inside digits", 0, "12keepalive", {}, "Test Received message: 12keepalive\n"},
      {"no hexadecimal digit", 5, "xyz", {}, "Test Received message: xyz\n"},
      {"hex letters clear a mask", 5, "beef", {0}, "Test Received message: beef\ntopic = 0\n"},
      {"hex letters when already 0", 0, "beef", {}, "Test Received message: beef\n"},
      {"the same mask again", 4, "4", {}, "Test Received message: 4\n"},
      {"digits then text", 0, "8192 subscribers", {8192}, "Test Received message: 8192 subscribers\ntopic = 8192\n"},
  };
  for (const auto& c : cases) {
    applied.clear();
    loader_state state;
    state.last_mask = c.last_mask;
    bpf_object_skeleton skeleton = {};
    const monitor_params params{record_update, &skeleton, &profile, &state};
    captured_output out(1);
    handle_control_message(params, c.text);
    EXPECT_EQ(out.text(), c.printed) << c.what;
    EXPECT_EQ(applied, c.applied) << c.what;
    // Cases that apply nothing leave last_mask unchecked.
    if (!c.applied.empty()) {
      EXPECT_EQ(state.last_mask, c.applied.back()) << c.what;
    }
  }
}

TEST(ControlMessages, AFailedUpdateStillRemembersTheMask) {
  loader_state state;
  bpf_object_skeleton skeleton = {};
  // Captures nothing; it reaches applied because that is at namespace scope.
  const auto failing = [](const loader_profile&, bpf_object_skeleton*, int mask) {
    applied.push_back(mask);
    return -1;
  };
  const monitor_params params{failing, &skeleton, &profile, &state};
  applied.clear();
  captured_output out(1);
  handle_control_message(params, "16");
  // The first call stored 16 although its update returned -1, so the repeat counts as unchanged
  // and the update is not tried again.
  handle_control_message(params, "16");
  EXPECT_EQ(applied, std::vector<int>{16});
  EXPECT_EQ(state.last_mask, 16);
}

TEST(ControlMessages, NoUpdateWithoutASkeleton) {
  loader_state state;
  const monitor_params params{record_update, nullptr, &profile, &state};
  applied.clear();
  captured_output out(1);
  handle_control_message(params, "32");
  EXPECT_TRUE(applied.empty());
  // Without a skeleton the callback is skipped, yet the mask is still printed and remembered, so
  // sending 32 again would count as no change.
  EXPECT_EQ(state.last_mask, 32);
  EXPECT_EQ(out.text(), "Test Received message: 32\ntopic = 32\n");
}

}  // namespace
