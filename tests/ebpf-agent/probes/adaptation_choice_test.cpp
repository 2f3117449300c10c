// The choice among a program and its alternatives, and the loss reporting rate.
#include "ebpf-agent/probes/kernel_adaptation.hpp"
#include "ebpf-agent/probes/lost_events.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace vardex::agent::probes;

namespace {

// Candidates are tried in order of preference, and an empty name means that none could be loaded.
TEST(ProgramChoice, FirstLoadableCandidateWins) {
  const struct {
    const char* what;
    std::vector<std::string> candidates;
    std::set<std::string> loadable;
    std::string chosen;
  } cases[] = {
      {"primary loads", {"fentry_x", "tp_x"}, {"fentry_x", "tp_x"}, "fentry_x"},
      {"alternative when primary cannot", {"fentry_x", "tp_x"}, {"tp_x"}, "tp_x"},
      {"second alternative", {"fentry_x", "tp_x", "raw_x"}, {"raw_x"}, "raw_x"},
      {"nothing loads", {"fentry_x", "tp_x"}, {}, ""},
      {"no alternatives", {"fentry_x"}, {}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    // The probe stands in for the kernel: it notes each name it is asked about and gives a reason
    // even with a positive verdict.
    const std::string chosen = choose_program(c.candidates, [&](const std::string& name) {
      asked.push_back(name);
      return program_verdict{c.loadable.count(name) == 1, "refused", {}};
    });
    EXPECT_EQ(chosen, c.chosen) << c.what;
    // Candidates after the chosen one are never probed.
    if (!chosen.empty()) {
      // With both programs loadable, the last name asked must still be fentry_x; going on to tp_x
      // would fail here.
      EXPECT_EQ(asked.back(), chosen) << c.what;
    }
  }
}

// A refused required program fails the whole set, while a refused optional one is only listed. A
// set of optional programs still needs at least one that loads.
TEST(ProgramChoice, OptionalProgramsOfASetMayBeLeftOut) {
  const struct {
    const char* what;
    std::vector<std::string> programs;
    std::set<std::string> optional;
    std::set<std::string> loadable;
    bool loads;
    std::vector<std::string> left_out;
  } cases[] = {
      {"all load", {"a_tp", "b_tp"}, {"b_tp"}, {"a_tp", "b_tp"}, true, {}},
      {"optional one missing", {"a_tp", "b_tp", "c_tp"}, {"b_tp"}, {"a_tp", "c_tp"}, true, {"b_tp"}},
      {"required one missing", {"a_tp", "b_tp"}, {"b_tp"}, {"b_tp"}, false, {}},
      {"only optional ones, none loads", {"a_tp", "b_tp"}, {"a_tp", "b_tp"}, {}, false, {"a_tp", "b_tp"}},
      {"no optional ones", {"a_tp", "b_tp"}, {}, {"a_tp"}, false, {}},
  };
  for (const auto& c : cases) {
    // Starts with an old entry to show that check_set replaces the list instead of adding to it.
    std::vector<std::string> left_out{"stale"};
    const program_verdict verdict = check_set(
        c.programs, [&](const std::string& name) { return c.optional.count(name) == 1; },
        [&](const std::string& name) {
          return program_verdict{c.loadable.count(name) == 1, name + " refused", {}};
        },
        left_out);
    EXPECT_EQ(verdict.loadable, c.loads) << c.what;
    // The probe supplies a reason for every program, so a set that loads must not pass one on.
    EXPECT_EQ(verdict.reason.empty(), c.loads) << c.what;
    // The list is compared only for a set that loads; its content after a failure is not checked.
    if (verdict.loadable) {
      EXPECT_EQ(left_out, c.left_out) << c.what;
    }
  }
}

TEST(LostEventReporter, ReportsGrowthAtMostOnceAMinute) {
  using namespace std::chrono_literals;
  // One reporter runs through all the steps, so each result depends on the reports before it.
  // Times are passed in, which spares the test any real waiting.
  lost_event_reporter reporter("file");
  const auto start = lost_event_reporter::clock::time_point{} + 1h;
  // The minute runs from the last printed line, not the last call: 60 - 1 = 59 seconds is too
  // soon, 61 - 1 = 60 is enough. Growth is also counted from that line, so the loss seen at 2 s is
  // held back and reported later as 9 - 5 = 4.
  const struct {
    std::chrono::seconds at;
    uint64_t total;
    const char* line;  // null: nothing printed
  } steps[] = {
      {0s, 0, nullptr},
      {1s, 5, "file probes lost 5 events to a full ring buffer (5 in total)\n"},
      {2s, 9, nullptr},   // grew, but within the minute
      {60s, 9, nullptr},  // still within the minute of the report at 1 s
      {61s, 9, "file probes lost 4 events to a full ring buffer (9 in total)\n"},
      {200s, 9, nullptr},  // no growth, no line
      {201s, 10, "file probes lost 1 events to a full ring buffer (10 in total)\n"},
  };
  for (const auto& step : steps) {
    const auto line = reporter.observe(step.total, start + step.at);
    if (step.line == nullptr)
      EXPECT_FALSE(line.has_value()) << step.at.count();
    else
      EXPECT_EQ(line.value_or(""), step.line) << step.at.count();
  }
}

}  // namespace
