// Records of the process object, triggered by real processes.
#include "ebpf-agent/probes/probe_objects.hpp"
#include "event_collector.hpp"
#include "host_facts.hpp"
#include "kernel_support.hpp"
#include "running_loader.hpp"
#include "scratch_mount.hpp"
#include "support/child_process.hpp"
#include "tracefs.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>

using namespace probe_test;
using vardex::test::child_result;
using vardex::test::exec_program;
using vardex::test::run_child;
using vardex::test::start_sleeping_child;

namespace {

// Serves as both user and group id. It differs from root's 0, so a record that mixed up old and
// new ids would fail the comparisons.
constexpr uid_t nobody = 65534;

// The lambda keeps its own std::string, so the predicate does not depend on the caller's pointer.
// Matching on pid as well as name keeps records of unrelated processes on the machine out of the
// counts.
event_predicate named(const char* name, pid_t pid) {
  return [name = std::string(name), pid](const ebpf_event& e) {
    return e.pid == static_cast<uint32_t>(pid) && FIELD_TEXT(e.event_name) == name;
  };
}

// One loader serves the whole suite, because loading and attaching is done once in SetUpTestSuite.
// What tests could hand on to each other, the topic mask and the collected events, is reset in
// SetUp.
class ProcessProbes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mount_tracefs();
    loader = std::make_unique<running_loader>(vardex::agent::probes::process_probes);
    // The && skips the wait for attachment when the object did not load. The result is kept
    // instead of asserted, so that SetUp can skip the tests on such a machine.
    loaded = wait_for_loaded_object() && wait_until_attached(EVENT_CREATEPROCESS_EXEC);
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(loader->finish(), 0);
    loader.reset();
  }
  void SetUp() override {
    if (!loaded) GTEST_SKIP() << "the process object did not load (BPF unavailable here)";
    // Some tests leave a narrower mask behind, for example 0 or CREATPROCESS alone, so each test
    // starts by opening every topic again.
    ASSERT_EQ(set_topic_mask(TOPIC_MASK_ALL), 1);
    clear_events();
  }

  static std::unique_ptr<running_loader> loader;
  static bool loaded;
};

std::unique_ptr<running_loader> ProcessProbes::loader;
bool ProcessProbes::loaded = false;

TEST_F(ProcessProbes, ExecRecordDescribesTheNewProgram) {
  const child_result child = run_child([] {
    // The file mode mask survives exec, so the value set here must show up in the new program's
    // record. It is set in the child to leave the test process's own mask alone.
    umask(027);
    return exec_program("/bin/true", {"true"}, {});
  });
  const auto found = wait_for_events(named(EVENT_CREATEPROCESS_EXEC, child.pid));
  ASSERT_EQ(found.size(), 1u);
  const ebpf_event& e = found[0];
  EXPECT_EQ(e.type, CREATPROCESS);
  EXPECT_EQ(FIELD_TEXT(e.status), "");
  EXPECT_EQ(FIELD_TEXT(e.comm), "true");
  EXPECT_EQ(e.process_info.have_bprm, 0);
  EXPECT_EQ(e.process_info.umask, 027u);
  EXPECT_EQ(e.process_info.tracer_pid, 0u);
  EXPECT_EQ(e.uid, 0u);
  EXPECT_EQ(e.gid, 0u);
  // The expected parent is this test process, while the name passed is that of the test's own
  // parent, one generation further up.
  expect_common_header(e, child.pid, getpid(), process_comm(getppid()), real_path("/bin/true"));
  EXPECT_EQ(malformed_samples(), 0u);
}

// A task may name itself anything and exit before its line is read: the record still names the
// file the kernel runs for it.
TEST_F(ProcessProbes, ExecutableIsTheFileRunNotTheNameTheTaskChose) {
  const child_result child = run_child([] {
    // The chosen name is 14 characters long and so fits the kernel's 16-byte task name with its
    // NUL. A longer one would be truncated and the comm comparison below would fail.
    prctl(PR_SET_NAME, "/usr/sbin/sshd");
    // The fork record is filed under the pid of the task that forks, so the child has to fork once
    // itself to get one.
    const pid_t grandchild = fork();
    // _exit leaves at once, without running the exit handlers or flushing the stdio buffers copied
    // from the test process.
    if (grandchild == 0) _exit(0);
    waitpid(grandchild, nullptr, 0);
    return 0;
  });
  const auto found = wait_for_events(named(EVENT_CREATEPROCESS_FORK, child.pid));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(FIELD_TEXT(found[0].comm), "/usr/sbin/sshd");
  EXPECT_EQ(FIELD_TEXT(found[0].exe), own_exe());
}

// The path runs from the root through every mount, and a path too deep to build whole is marked
// as cut rather than passed off as its tail (which could read "/usr/sbin/sshd").
TEST_F(ProcessProbes, ExecutablePathCrossesMountsAndMarksACutHead) {
  const scratch_dir mounted("/tmp/vardex-exe-mount", 4 << 20);
  ASSERT_TRUE(mounted.mounted());
  const std::string deep_root = "/tmp/vardex-exe-deep";
  std::string deep = deep_root;
  // Each level adds 251 characters, a slash and 250 letters, which stays below the 255-byte limit
  // for one name. With the 20-character root, "/usr/sbin" and "/sshd" the path is 20 + 1255 + 9 +
  // 5 = 1289 characters, still short enough to exec.
  for (int level = 0; level < 5; ++level) deep += "/" + std::string(250, 'd');
  deep += "/usr/sbin";
  std::filesystem::create_directories(deep);

  const struct {
    std::string program;
    std::string exe;  // empty: cut, so only its marked head is known
  } cases[] = {
      {mounted / "true", mounted / "true"},
      {deep + "/sshd", ""},
  };
  for (const auto& c : cases) {
    // A real copy is needed at each place: through a symbolic link the kernel would run, and the
    // record would name, the link's target.
    std::filesystem::copy_file(real_path("/bin/true"), c.program);
    const child_result child = run_child([&] { return exec_program(c.program.c_str(), {"true"}, {}); });
    const auto found = wait_for_events(named(EVENT_CREATEPROCESS_EXEC, child.pid));
    ASSERT_EQ(found.size(), 1u) << c.program;
    const std::string exe = FIELD_TEXT(found[0].exe);
    // For the cut path, everything from index 3, the slash of ".../", must be 'd' or '/'. A text
    // such as ".../usr/sbin/sshd" would fail at the 'u'.
    if (c.exe.empty())
      EXPECT_TRUE(exe.starts_with(".../") && exe.find_first_not_of("d/", 3) == std::string::npos) << exe;
    else
      EXPECT_EQ(exe, c.exe);
  }
  std::filesystem::remove_all(deep_root);
}

TEST_F(ProcessProbes, TracedTaskNamesItsTracer) {
  // PTRACE_TRACEME makes the parent the tracer, so this process forks and waits by itself to see
  // the stop and detach afterwards.
  const pid_t child = fork();
  if (child == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    _exit(exec_program("/bin/true", {"true"}, {}));
  }
  int status = 0;
  waitpid(child, &status, 0);  // stopped by the exec's SIGTRAP
  ASSERT_TRUE(WIFSTOPPED(status));
  // Detaching comes after the exec stop, so the task was still traced while it ran the exec. The
  // null data argument means no signal is passed on; delivering the SIGTRAP would kill the child.
  ptrace(PTRACE_DETACH, child, nullptr, nullptr);
  waitpid(child, &status, 0);
  const auto found = wait_for_events(named(EVENT_CREATEPROCESS_EXEC, child));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].process_info.tracer_pid, static_cast<uint32_t>(getpid()));
}

TEST_F(ProcessProbes, ForkRecordDescribesTheParent) {
  const child_result child = run_child([] {
    const pid_t grandchild = fork();
    if (grandchild == 0) _exit(0);
    waitpid(grandchild, nullptr, 0);
    return 0;
  });
  const auto found = wait_for_events(named(EVENT_CREATEPROCESS_FORK, child.pid));
  ASSERT_EQ(found.size(), 1u);
  const ebpf_event& e = found[0];
  EXPECT_EQ(e.type, CREATPROCESS);
  EXPECT_EQ(e.process_info.have_bprm, 0);
  // The child does not rename itself, so it still carries the name it inherited from the test
  // process.
  EXPECT_EQ(FIELD_TEXT(e.comm), process_comm(getpid()));
  // The name is followed by NUL bytes up to the field's end.
  const size_t length = std::strlen(EVENT_CREATEPROCESS_FORK);
  for (size_t i = length; i < sizeof(e.event_name); ++i) EXPECT_EQ(e.event_name[i], '\0') << i;
  expect_common_header(e, child.pid, getpid(), process_comm(getppid()), own_exe());
}

TEST_F(ProcessProbes, OwnProcessIsNeverReported) {
  const child_result child = run_child([] { return exec_program("/bin/true", {"true"}, {}); });
  // This wait also serves as a marker: the fork in this process came before the child's exec, so a
  // record of it would have had its chance to arrive before absence is checked.
  ASSERT_EQ(wait_for_events(named(EVENT_CREATEPROCESS_EXEC, child.pid)).size(), 1u);
  // The fork above ran in this process; its record was dropped in the kernel.
  EXPECT_TRUE(events_matching([](const ebpf_event& e) { return e.pid == static_cast<uint32_t>(getpid()); })
                  .empty());
}

TEST_F(ProcessProbes, TopicMaskGatesTheProbes) {
  ASSERT_EQ(set_topic_mask(0), 1);
  const child_result silent = run_child([] { return exec_program("/bin/true", {"true"}, {}); });
  // The second child runs with the topic open again. Its record shows that the probe works and
  // marks the point after which a record of the silent child can be ruled out without a fixed
  // sleep.
  ASSERT_EQ(set_topic_mask(CREATPROCESS), 1);
  const child_result heard = run_child([] { return exec_program("/bin/true", {"true"}, {}); });
  ASSERT_EQ(wait_for_events(named(EVENT_CREATEPROCESS_EXEC, heard.pid)).size(), 1u);
  EXPECT_TRUE(events_matching([&](const ebpf_event& e) { return e.pid == static_cast<uint32_t>(silent.pid); })
                  .empty());
}

// The check runs before the task takes the new program's name: the record names the caller.
TEST_F(ProcessProbes, BprmCheckRecordsTheExecutedBaseNameAndTheCaller) {
  SKIP_UNLESS_SUPPORTED("process", "handle_bprm_check");
  const char* const caller = "vardex-caller";
  const child_result child = run_child([&] {
    prctl(PR_SET_NAME, caller);
    // Returning 2 stops before the exec if the name did not take. No record then arrives and the
    // assertion below fails, instead of a wrong name being compared.
    if (process_comm(getpid()) != caller) return 2;
    return exec_program("/bin/true", {"true"}, {});
  });
  const auto found = wait_for_events(named(EVENT_CREATEPROCESS_BPRM_CHECK, child.pid));
  ASSERT_GE(found.size(), 1u);
  EXPECT_EQ(found[0].type, CREATPROCESS);
  EXPECT_EQ(found[0].process_info.have_bprm, 1);
  EXPECT_EQ(FIELD_TEXT(found[0].process_info.bprm_file), "true");
  EXPECT_EQ(FIELD_TEXT(found[0].status), "");
  EXPECT_EQ(FIELD_TEXT(found[0].comm), caller);
  EXPECT_EQ(FIELD_TEXT(found[0].exe), own_exe()) << "the executable, not the name the task gave itself";
}

TEST_F(ProcessProbes, ExitRecordsTheExitStatus) {
  SKIP_UNLESS_SUPPORTED("process", "handle_exit");
  const child_result exited = run_child([] { return 3; });
  // On older kernels the tracepoint fires after the task let go of its memory, and with it of its
  // executable: the record then names none rather than a guess.
  const bool on_trampoline = probe_test::unsupported_reason("process", "handle_exit").empty();
  const pid_t killed = start_sleeping_child();
  kill(killed, SIGKILL);
  waitpid(killed, nullptr, 0);
  // Exit 3 gives the wait status 0x300, whose high byte is 3. Death by SIGKILL gives 9 in the low
  // bits and 0 in the high byte, so the expected code there is 0, not the signal number.
  const struct {
    pid_t pid;
    uint32_t exit_code;
  } cases[] = {{exited.pid, 3}, {killed, 0}};
  for (const auto& c : cases) {
    const auto found = wait_for_events(named(EVENT_DESTROYPROCESS_EXIT, c.pid));
    ASSERT_EQ(found.size(), 1u) << c.pid;
    EXPECT_EQ(found[0].type, DESTROYPROCESS);
    EXPECT_EQ(found[0].process_info.exit_code, c.exit_code) << c.pid;
    const std::string recorded = FIELD_TEXT(found[0].exe);
    if (!on_trampoline) {
      EXPECT_TRUE(recorded.empty() || recorded == own_exe()) << recorded;
    }
    // Off the trampoline the recorded path is passed back as its own expectation, because the
    // check above has already limited it to empty or own_exe(). The other header fields are still
    // compared in full.
    expect_common_header(found[0], c.pid, getpid(), process_comm(getppid()), on_trampoline ? own_exe() : recorded);
  }
}

TEST_F(ProcessProbes, CommitCredsRecordsOldAndNewIds) {
  SKIP_UNLESS_SUPPORTED("process", "handle_commit_creds");
  const child_result child = run_child([] {
    // The group must change first. Once all user ids are nobody the task has lost the privilege to
    // set its group, and the second call would fail.
    if (setresgid(nobody, nobody, nobody) != 0) return 1;
    return setresuid(nobody, nobody, nobody) != 0 ? 1 : 0;
  });
  ASSERT_EQ(WEXITSTATUS(child.status), 0);
  const auto found = wait_for_events(named(EVENT_SETPROCESSATTR, child.pid), 2);
  ASSERT_EQ(found.size(), 2u);
  // The header describes the process as it was before each change.
  EXPECT_EQ(found[0].uid, 0u);
  EXPECT_EQ(found[0].gid, 0u);
  EXPECT_EQ(found[1].uid, 0u);
  EXPECT_EQ(found[1].gid, nobody);
  EXPECT_EQ(found[0].type, SETPROCESSATTR);
  EXPECT_EQ(found[0].process_info.old_gid, 0u);
  EXPECT_EQ(found[0].process_info.new_gid, nobody);
  EXPECT_EQ(found[0].process_info.old_uid, 0u);
  EXPECT_EQ(found[0].process_info.new_uid, 0u);
  EXPECT_EQ(found[1].process_info.old_gid, nobody);
  EXPECT_EQ(found[1].process_info.old_uid, 0u);
  EXPECT_EQ(found[1].process_info.new_uid, nobody);
}

TEST_F(ProcessProbes, RefusedCredentialChangeIsNotReported) {
  SKIP_UNLESS_SUPPORTED("process", "handle_commit_creds");
  const child_result child = run_child([] {
    if (setresuid(nobody, nobody, nobody) != 0) return 1;
    return setuid(0) == 0 ? 1 : 0;  // refused: nobody may not become root
  });
  ASSERT_EQ(WEXITSTATUS(child.status), 0);
  // Asking for two records makes the wait go on after the first one, up to two seconds, so a
  // wrongly reported refusal has time to show up.
  const auto found = wait_for_events(named(EVENT_SETPROCESSATTR, child.pid), 2, std::chrono::seconds(2));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].process_info.new_uid, nobody);
}

TEST_F(ProcessProbes, IdQueriesReportTheReturnedIds) {
  SKIP_UNLESS_SUPPORTED("process", "handle_getuid");
  constexpr uint32_t effective = 4321;
  const child_result child = run_child([] {
    // Real and saved ids become 65534 and the effective id 4321, so the real and effective queries
    // return different numbers. The group again goes first, while the task is still root.
    if (setresgid(nobody, effective, nobody) != 0 || setresuid(nobody, effective, nobody) != 0) return 1;
    return getuid() == nobody && getgid() == nobody && geteuid() == effective && getegid() == effective ? 0 : 1;
  });
  ASSERT_EQ(WEXITSTATUS(child.status), 0);
  const struct {
    const char* name;
    // The returned id is read from the header's uid or gid field, so the member pointer picks
    // which of the two a case compares.
    uint32_t ebpf_event::*field;
    uint32_t id;
  } cases[] = {{EVENT_GETPROCESSATTR_UID, &ebpf_event::uid, nobody},
               {EVENT_GETPROCESSATTR_UID, &ebpf_event::uid, effective},
               {EVENT_GETPROCESSATTR_GID, &ebpf_event::gid, nobody},
               {EVENT_GETPROCESSATTR_GID, &ebpf_event::gid, effective}};
  for (const auto& c : cases) {
    // Real and effective queries share one event name, so the id itself has to be part of the
    // match: getuid gives 65534 and geteuid 4321 under the same name.
    const auto found = wait_for_events([&](const ebpf_event& e) {
      return named(c.name, child.pid)(e) && e.*c.field == c.id;
    });
    ASSERT_GE(found.size(), 1u) << c.name << " " << c.id;
    EXPECT_EQ(found[0].type, GETPROCESSATTR);
    EXPECT_EQ(FIELD_TEXT(found[0].status), "");
  }
}

TEST_F(ProcessProbes, ClearedTopicBitsSilenceExitCredentialAndIdProbes) {
  // The process creation topic stays open because the marker exec below needs it to be reported.
  ASSERT_EQ(set_topic_mask(CREATPROCESS), 1);
  const child_result child = run_child([] {
    if (setresuid(nobody, nobody, nobody) != 0) return 1;
    return getuid() == nobody ? 0 : 1;
  });
  ASSERT_EQ(WEXITSTATUS(child.status), 0);
  // A later exec of this test's family marks the point by which the child's records arrived.
  const child_result marker = run_child([] { return exec_program("/bin/true", {"true"}, {}); });
  ASSERT_EQ(wait_for_events(named(EVENT_CREATEPROCESS_EXEC, marker.pid)).size(), 1u);
  // The child changed its ids, called getuid and exited, so each of these names would have a
  // record if its topic were open. The gid query is not listed because the child makes none.
  for (const char* name : {EVENT_DESTROYPROCESS_EXIT, EVENT_SETPROCESSATTR, EVENT_GETPROCESSATTR_UID})
    EXPECT_TRUE(events_matching(named(name, child.pid)).empty()) << name;
}

}  // namespace
