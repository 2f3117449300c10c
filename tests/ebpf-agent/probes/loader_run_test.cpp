// Whole loader runs: messages, adaptation, loss reporting.
#include "captured_output.hpp"
#include "event_collector.hpp"
#include "host_facts.hpp"
#include "ebpf-agent/probes/kernel_adaptation.hpp"
#include "ebpf-agent/probes/probe_objects.hpp"
#include "kernel_support.hpp"
#include "running_loader.hpp"
#include "support/child_process.hpp"
#include "tracefs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

using namespace probe_test;
using vardex::test::child_result;
using vardex::test::exec_program;
using vardex::test::run_child;
using namespace vardex::agent::probes;

namespace {

// Compares whole lines. The newline put in front lets the first line match, and the one after
// `line` rejects an unfinished last line: "b" is found in "a\nb\n" but not in "ab\n" or in "a\nb".
bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Polls every 50 ms and looks at the text before the clock, so even a zero limit gets one look.
// The return value tells whether the text came; the caller decides what a timeout means.
bool wait_for_text(const captured_output& out, const std::string& wanted, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (out.text().find(wanted) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class LoaderRun : public ::testing::Test {
 protected:
  void SetUp() override {
    mount_tracefs();
    clear_events();
  }
};

TEST_F(LoaderRun, AdaptsToTheKernelAndDeliversTracepointRecords) {
  // The captures are declared ahead of the loaders. Locals are destroyed in reverse order, so both
  // captures outlive both loaders.
  captured_output out(1);
  captured_output err(2);
  running_loader process(process_probes);
  running_loader program(program_probes);
  if (!wait_for_loaded_object(2)) GTEST_SKIP() << "BPF objects cannot be loaded here: " << err.text();
  // The child must not start before these probes are attached: what it does earlier would leave no
  // record, and the counts below would fall short.
  ASSERT_TRUE(wait_until_attached(EVENT_CREATEPROCESS_EXEC));
  ASSERT_TRUE(wait_until_attached(EVENT_EXECVE_CMD));
  // The child forks once and then executes once. exec keeps the pid, so the records looked for
  // below can all be matched by child.pid. The inner process leaves through _exit, which skips the
  // exit handlers it inherited from the test program.
  const child_result child = run_child([] {
    const pid_t inner = fork();
    if (inner == 0) _exit(0);
    return exec_program("/bin/true", {"true", "adapted"}, {});
  });
  // The count must be exactly 1, not at least 1, so an event reported twice fails as well as a
  // missing one.
  for (const char* name : {EVENT_CREATEPROCESS_FORK, EVENT_CREATEPROCESS_EXEC, EVENT_EXECVE_CMD})
    EXPECT_EQ(wait_for_events([&](const ebpf_event& e) {
                return e.pid == static_cast<uint32_t>(child.pid) && FIELD_TEXT(e.event_name) == name;
              }).size(),
              1u)
        << name;
  EXPECT_EQ(process.finish(), 0);
  EXPECT_EQ(program.finish(), 0);
  EXPECT_TRUE(has_line(out.text(), "StartProcessBPFProg"));
  EXPECT_TRUE(has_line(out.text(), "StartProgramBPFProg"));
  // One line names each choice: a refused program with its reason and what
  // replaced it, if anything; a program with alternatives that loads itself.
  const struct {
    const char* object;
    const char* program;
    const char* section;  // of a program that has alternatives, else null
  } programs[] = {{"process", "handle_exec", nullptr},
                  {"process", "handle_fork", nullptr},
                  {"process", "handle_bprm_check", "fentry/security_bprm_check"},
                  {"process", "handle_exit", "fentry/do_exit"},
                  {"process", "handle_commit_creds", "fentry/commit_creds"},
                  {"process", "handle_getuid", "fexit/from_kuid_munged"},
                  {"process", "handle_getgid", "fexit/from_kgid_munged"},
                  {"program", "handle_execve_cmd", nullptr},
                  {"program", "handle_dopipe2", "fexit/do_pipe2"},
                  {"program", "handle_ptrace_attach", "fexit/ptrace_attach"}};
  // Each program falls into one of three cases: an empty reason means it loads itself, a reason
  // with serving programs means it was replaced, and a reason without them means it was not
  // loaded.
  for (const auto& p : programs) {
    const std::string reason = unsupported_reason(p.object, p.program);
    const std::vector<std::string> serving = serving_programs(p.object, p.program);
    const std::string named = std::string(p.object) + ": " + p.program;
    std::string replacement;
    // Several replacements are joined in the order given, so names a and b must appear in the
    // message as "a, b".
    for (const std::string& name : serving) replacement += (replacement.empty() ? "" : ", ") + name;
    const bool replaced = !reason.empty() && !serving.empty();
    // Comparing two booleans checks both directions: the line has to be there in its own case and
    // absent in the other two. A program that was replaced must therefore not be reported as not
    // loaded as well.
    EXPECT_EQ(has_line(err.text(), named + " not loaded: " + reason), !reason.empty() && serving.empty()) << named;
    EXPECT_EQ(has_line(err.text(), named + " replaced by " + replacement + ": " + reason), replaced) << named;
    if (p.section != nullptr) {
      // This message is looked for on standard output, unlike the two above, and just for programs
      // that have alternatives; the rows with a null section skip it.
      EXPECT_EQ(has_line(out.text(), named + " loads at " + p.section), reason.empty()) << named;
    }
  }
}

TEST_F(LoaderRun, FullRingCountsAndReportsLostRecords) {
  captured_output err(2);
  // One page cannot hold a record with full argument and environment texts: every output fails.
  running_loader program(program_probes, 4096);
  if (!wait_for_loaded_object()) GTEST_SKIP() << "BPF objects cannot be loaded here: " << err.text();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // One string of MAX_TEXT_SIZE characters serves as both an argument and an environment entry, to
  // make the record's texts as long as they get.
  const std::string long_text(MAX_TEXT_SIZE, 'x');
  bool reported = false;
  // Each round runs one more program and then waits up to a second for the report, so records keep
  // being produced until the loss is announced. The clock is read between rounds, so the last one
  // may end a little after the 20 seconds.
  while (!reported && std::chrono::steady_clock::now() < deadline) {
    run_child([&] { return exec_program("/bin/true", {"true", long_text}, {long_text}); });
    reported = wait_for_text(err, "program probes lost ", std::chrono::seconds(1));
  }
  EXPECT_EQ(program.finish(), 0);
  EXPECT_TRUE(reported) << err.text();
  // The number of lost events stands between the two searched texts and depends on the run, so the
  // message is checked in pieces.
  EXPECT_NE(err.text().find(" events to a full ring buffer ("), std::string::npos);
}

}  // namespace
