// Records of the program object, triggered by real processes.
#include "ebpf-agent/render/exec_line.hpp"
#include "ebpf-agent/probes/probe_objects.hpp"
#include "event_collector.hpp"
#include "host_facts.hpp"
#include "ia32_exec_program.hpp"
#include "kernel_support.hpp"
#include "running_loader.hpp"
#include "storm_support.hpp"
#include "support/child_process.hpp"
#include "tracefs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace probe_test;
using vardex::test::child_result;
using vardex::test::exec_program;
using vardex::test::run_child;
using vardex::test::start_sleeping_child;

namespace {

// The name is copied into the lambda, so the predicate stays valid whatever becomes of the
// pointer. The pid keeps execs and pipes of other processes out of the exact counts below.
event_predicate named(const char* name, pid_t pid) {
  return [name = std::string(name), pid](const ebpf_event& e) {
    return e.pid == static_cast<uint32_t>(pid) && FIELD_TEXT(e.event_name) == name;
  };
}

// The number makes each word unique, so a lost, repeated or reordered argument changes the joined
// text: numbered("a", 3) gives a0, a1, a2.
std::vector<std::string> numbered(const char* prefix, int count) {
  std::vector<std::string> words;
  for (int i = 0; i < count; ++i) words.push_back(prefix + std::to_string(i));
  return words;
}

// A space goes in only once the text is non-empty, so the first word must not be empty: {"", "a"}
// would give "a" without the leading space.
std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// Arguments given to an exec, the text its record should carry, and whether it is marked cut.
struct list_case {
  const char* what;
  std::vector<std::string> args;
  std::string expected;
  bool cut;
};

// The object is loaded once and shared by the tests, while the topic mask and the collected events
// are reset before each one. Tests wait for a record of their own child's pid, so they need no
// further separation.
class ProgramProbes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mount_tracefs();
    loader = std::make_unique<running_loader>(vardex::agent::probes::program_probes);
    loaded = wait_for_loaded_object() && wait_until_attached(EVENT_EXECVE_CMD);
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(loader->finish(), 0);
    loader.reset();
  }
  void SetUp() override {
    if (!loaded) GTEST_SKIP() << "the program object did not load (BPF unavailable here)";
    // The mask is opened again here because one test sets it to 0. The events are cleared after
    // that, so the counts start from nothing.
    ASSERT_EQ(set_topic_mask(TOPIC_MASK_ALL), 1);
    clear_events();
  }

  // Runs /bin/true with these arguments and environment; returns its execve record.
  static ebpf_event exec_record(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    const child_result child = run_child([&] { return exec_program("/bin/true", args, env); });
    const auto found = wait_for_events(named(EVENT_EXECVE_CMD, child.pid));
    // EXPECT is used because ASSERT needs a function returning void. If nothing arrived, a zeroed
    // record is returned, so the caller's comparisons run without reading from an empty vector.
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? ebpf_event{} : found[0];
  }

  static std::unique_ptr<running_loader> loader;
  static bool loaded;
};

std::unique_ptr<running_loader> ProgramProbes::loader;
bool ProgramProbes::loaded = false;

TEST_F(ProgramProbes, ExecveJoinsArgumentsAndEnvironment) {
  // The first argument differs from the file that is run, which shows that filename and argv come
  // from separate sources: "/bin/true" against "ls -l /tmp".
  const child_result child = run_child([] { return exec_program("/bin/true", {"ls", "-l", "/tmp"}, {"A=1", "B=2"}); });
  const auto found = wait_for_events(named(EVENT_EXECVE_CMD, child.pid));
  ASSERT_EQ(found.size(), 1u);
  const ebpf_event& e = found[0];
  EXPECT_EQ(e.type, EXECCMD);
  EXPECT_EQ(FIELD_TEXT(e.status), "");
  EXPECT_EQ(FIELD_TEXT(e.process_info.filename), "/bin/true");
  EXPECT_EQ(FIELD_TEXT(e.process_info.argv), "ls -l /tmp");
  EXPECT_EQ(FIELD_TEXT(e.process_info.envp), "A=1 B=2");
  // At system-call entry the task still runs the old program.
  EXPECT_EQ(FIELD_TEXT(e.comm), process_comm(getpid()));
  expect_common_header(e, child.pid, getpid(), process_comm(getppid()), own_exe());
}

// execveat, fexecve included, gives the same line as execve; the name is the kernel's:
// a program named through a descriptor is under /dev/fd/<fd>.
TEST_F(ProgramProbes, ExecveatAndFexecveAreReportedLikeExecve) {
  const struct {
    const char* what;
    const char* directory;  // opened as the descriptor; null: AT_FDCWD
    const char* path;
    int flags;
    const char* after_descriptor;  // null: the path as given
  } cases[] = {
      {"absolute path", nullptr, "/bin/true", 0, nullptr},
      {"relative to a directory", "/bin", "true", 0, "/true"},
      {"fexecve", "/bin/true", "", AT_EMPTY_PATH, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The descriptor is opened without O_CLOEXEC before the child starts, so the child inherits it
    // under the same number and the parent can work out the expected /dev/fd name.
    const int fd = c.directory ? open(c.directory, O_PATH) : AT_FDCWD;
    // AT_FDCWD is itself negative, so a plain fd >= 0 check would reject the absolute path case. A
    // failed open gives -1, which is a different value.
    ASSERT_TRUE(fd >= 0 || fd == AT_FDCWD);
    const child_result child = run_child([&] {
      // Written by the child itself, so the probe finds these pages present.
      std::string path = c.path, arg0 = "true", arg1 = "execveat-case", arg2 = c.what, env0 = "CASE=execveat";
      char* args[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
      char* env[] = {env0.data(), nullptr};
      // The call returns only on failure, with -1, which cannot pass the check for exit status 0
      // below.
      return static_cast<int>(syscall(SYS_execveat, fd, path.c_str(), args, env, c.flags));
    });
    if (fd >= 0) close(fd);
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0);
    const auto found = wait_for_events(named(EVENT_EXECVE_CMD, child.pid));
    ASSERT_EQ(found.size(), 1u);
    // With descriptor 7, the directory case expects "/dev/fd/7/true" and the fexecve case
    // "/dev/fd/7". Without a descriptor the path is expected exactly as given.
    const std::string filename =
        c.after_descriptor ? "/dev/fd/" + std::to_string(fd) + c.after_descriptor : std::string(c.path);
    EXPECT_EQ(FIELD_TEXT(found[0].process_info.filename), filename);
    EXPECT_EQ(FIELD_TEXT(found[0].process_info.argv), std::string("true execveat-case ") + c.what);
    EXPECT_EQ(FIELD_TEXT(found[0].process_info.envp), "CASE=execveat");
  }
}

// The lists as the program got them, whole up to the field; a list that did not fit
// is flagged and its line says so with a closing "...".
TEST_F(ProgramProbes, ExecveListsAreThoseTheProgramGot) {
  // Two halves with a space make 2047 + 1 + 2047 = 4095 characters, which must arrive unmarked.
  // Two long words make 3000 + 1 + 3000 = 6001, of which the first MAX_TEXT_SIZE are expected.
  const std::string long_word(3000, 'x'), half(2047, 'h');
  const list_case cases[] = {
      {"70 arguments are all kept", numbered("a", 70), joined(numbered("a", 70)), false},
      {"an empty entry adds a space", {"x", "", "y"}, "x  y", false},
      {"no arguments", {}, "", false},
      {"exactly the field", {half, half}, half + " " + half, false},
      {"cut at the field's width", {long_word, long_word}, (long_word + " " + long_word).substr(0, MAX_TEXT_SIZE), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same list is passed as arguments and as environment, so one expected text checks both
    // fields, and a cut case must set both flag bits.
    const ebpf_event e = exec_record(c.args, c.args);
    EXPECT_EQ(FIELD_TEXT(e.process_info.argv), c.expected);
    EXPECT_EQ(FIELD_TEXT(e.process_info.envp), c.expected);
    EXPECT_EQ(e.process_info.cut_texts, c.cut ? VARDEX_CUT_ARGV | VARDEX_CUT_ENVP : 0u);
    const std::string mark = c.cut ? "..." : "";
    const std::string line = vardex::agent::render::render_exec(e, std::time(nullptr)).text;
    // Matching the end of the line pins the order, argv before envp, and makes sure that nothing
    // follows. The closing dots belong to each cut list separately.
    EXPECT_TRUE(line.ends_with(" argv:" + c.expected + mark + " envp:" + c.expected + mark)) << line.substr(0, 200);
  }
}

// A call that fails runs no program: its record carries the caller's lists, at most
// 64 entries, flagged when more were given.
TEST_F(ProgramProbes, FailedExecveIsReportedWithTheCallersLists) {
  const list_case cases[] = {
      {"missing program", {"ghost", "-x"}, "ghost -x", false},
      {"70 arguments keep the first 64", numbered("a", 70), joined(numbered("a", 64)), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The environment is short in both cases, so a cut argument list must set the argv bit alone.
    const child_result child = run_child([&] { return exec_program("/nonexistent/ghost", c.args, {"GHOST=1"}); });
    const auto found = wait_for_events(named(EVENT_EXECVE_CMD, child.pid));
    ASSERT_EQ(found.size(), 1u);
    const ebpf_event& e = found[0];
    EXPECT_EQ(FIELD_TEXT(e.process_info.filename), "/nonexistent/ghost");
    EXPECT_EQ(FIELD_TEXT(e.process_info.argv), c.expected);
    EXPECT_EQ(FIELD_TEXT(e.process_info.envp), "GHOST=1");
    EXPECT_EQ(e.process_info.cut_texts, c.cut ? VARDEX_CUT_ARGV : 0u);
    // Since no program was started, the header still has to name the test's own executable.
    expect_common_header(e, child.pid, getpid(), process_comm(getppid()), own_exe());
  }
}

// What another thread writes into the argument strings while the exec runs cannot
// make the record differ from what the program received: the program prints its
// arguments, and each record must say the same.
TEST_F(ProgramProbes, ArgumentsChangedDuringTheCallAreReportedAsTheProgramGotThem) {
  // Whether the writes fall into the moment the arguments are copied is a matter of timing, so a
  // single round could miss it.
  constexpr int rounds = 40;
  for (int round = 0; round < rounds; ++round) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const child_result child = run_child([&] {
      dup2(out[1], STDOUT_FILENO);
      static char word[] = "innocent";
      std::atomic<bool> flipping{true};
      // The loop turns 'X' into 'Y' and any other letter into 'X' but leaves the NUL alone. The
      // word thus stays terminated and 8 characters long, while the kernel may copy any mixture of
      // letters.
      std::thread flipper([&] {
        while (flipping.load(std::memory_order_relaxed))
          for (char& c : word) c = c == 'X' ? 'Y' : (c == '\0' ? c : 'X');
      });
      std::string path = "/bin/echo", arg0 = "echo";
      char* args[] = {arg0.data(), word, nullptr};
      char* env[] = {nullptr};
      syscall(SYS_execve, path.c_str(), args, env);
      // This is reached only if the exec failed, since a successful one replaces the process and
      // its threads. The flag must be cleared before the join, or the join would wait forever.
      flipping = false;
      flipper.join();
      return 127;
    });
    // The parent's copy of the write end must be closed before reading. Otherwise a child that
    // printed nothing would leave the read blocked instead of returning 0.
    close(out[1]);
    char printed[64] = {};
    const ssize_t got = read(out[0], printed, sizeof printed - 1);
    close(out[0]);
    ASSERT_GT(got, 0);
    // echo prints its argument and a newline but not its own name. For 9 bytes read, the last is
    // dropped and "echo " is put in front of the remaining 8 to match the recorded argv.
    const std::string program_saw = "echo " + std::string(printed, static_cast<size_t>(got) - 1);
    const auto found = wait_for_events(named(EVENT_EXECVE_CMD, child.pid));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(FIELD_TEXT(found[0].process_info.argv), program_saw) << "round " << round;
  }
}

// The 32-bit entry point gives the same record; the header then names the new program.
TEST_F(ProgramProbes, Ia32ExecveIsReported) {
  const std::string path = "/tmp/vardex-ia32-exec-" + std::to_string(getpid());
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, ia32_exec_program, sizeof ia32_exec_program), static_cast<ssize_t>(sizeof ia32_exec_program));
    // The file must be closed before it is run: Linux refuses to exec a file that is still open
    // for writing, and the child would inherit the open descriptor.
    close(fd);
  }
  const child_result child = run_child([&] { return exec_program(path, {"ia32"}, {}); });
  unlink(path.c_str());
  if (WIFEXITED(child.status) && WEXITSTATUS(child.status) != 0)
    GTEST_SKIP() << "this kernel does not run 32-bit programs";
  // Exec keeps the pid, so both records belong to one child: first the native call that starts the
  // 32-bit file, then the call that file makes itself to run /bin/true.
  const auto found = wait_for_events(named(EVENT_EXECVE_CMD, child.pid), 2);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(FIELD_TEXT(found[0].process_info.filename), path);
  const ebpf_event& e = found[1];
  EXPECT_EQ(FIELD_TEXT(e.process_info.filename), "/bin/true");
  EXPECT_EQ(FIELD_TEXT(e.process_info.argv), ia32_exec_argv);
  EXPECT_EQ(FIELD_TEXT(e.process_info.envp), ia32_exec_envp);
  EXPECT_EQ(FIELD_TEXT(e.comm), "true");
}

TEST_F(ProgramProbes, ExecveIsReportedWithEveryTopicOff) {
  ASSERT_EQ(set_topic_mask(0), 1);
  // The mask is 0 at this point, unlike in the process object's tests, where that value silences
  // the exec record. Here exactly one record must still arrive.
  const ebpf_event e = exec_record({"true", "gated"}, {});
  EXPECT_EQ(FIELD_TEXT(e.process_info.argv), "true gated");
}

// Storms of full argument and environment texts on every CPU (more bytes than the
// ring holds), then executions without them by another user: none of the storm's
// bytes may reach their records or lines.
TEST_F(ProgramProbes, AbsentArgumentsCarryNothingOfEarlierRecords) {
  const std::string marker = "storm-bytes-";
  std::string word = marker + std::string(50, 's');
  // Every entry points to the same 62-character word, 12 of marker and 50 of filler. The closing
  // null ends the list, as posix_spawn requires for both arguments and environment.
  std::vector<char*> storm(MAX_NUM_ARGS, word.data());
  storm.push_back(nullptr);
  const std::vector<int> cpus = usable_cpus();
  ASSERT_FALSE(cpus.empty());
  // 9 << 19 is 4718592 bytes, divided by the two text fields of a record and shared among the
  // CPUs. If MAX_TEXT_SIZE were 4096, that would be 576 records, or 144 + 1 on each of 4 CPUs; the
  // extra one makes up for rounding down.
  const int storms_per_cpu = static_cast<int>((9u << 19) / (2 * MAX_TEXT_SIZE) / cpus.size()) + 1;
  const struct {
    const char* what;
    bool argv;
    bool envp;
    const char* expected_argv;
    const char* expected_envp;
  } cases[] = {{"argv NULL", false, true, "", "ABSENT_CASE=1"}, {"envp NULL", true, false, "true absent-env", ""}};
  for (int cpu : cpus) {
    // Children inherit the CPU affinity, so the storm and the execs checked after it run on the
    // same CPU, where leftovers in per-CPU memory would show.
    cpu_pin pin(cpu);
    ASSERT_TRUE(pin.pinned()) << cpu;
    for (int i = 0; i < storms_per_cpu; ++i) {
      pid_t pid = -1;
      ASSERT_EQ(posix_spawn(&pid, "/bin/true", nullptr, nullptr, storm.data(), storm.data()), 0);
      waitpid(pid, nullptr, 0);
    }
    for (const auto& c : cases) {
      const child_result child = run_child([&] {
        // Written by the child itself, so the probe finds these pages present.
        std::string path = "/bin/true", arg0 = "true", arg1 = "absent-env", env0 = "ABSENT_CASE=1";
        char* args[] = {arg0.data(), arg1.data(), nullptr};
        char* env[] = {env0.data(), nullptr};
        // The ids change before the exec, so the record must carry uid 65534. Exit 126 stops the
        // case early if the change fails, and the missing record is then noticed below.
        if (!become_nobody()) return 126;
        return static_cast<int>(syscall(SYS_execve, path.c_str(), c.argv ? args : nullptr, c.envp ? env : nullptr));
      });
      // A normal exit is enough here, whatever its status, because the case is about the record
      // and not about how the program copes with a missing list.
      ASSERT_TRUE(WIFEXITED(child.status)) << c.what;
      const auto found = wait_for_events(named(EVENT_EXECVE_CMD, child.pid));
      ASSERT_EQ(found.size(), 1u) << c.what << " on CPU " << cpu;
      const ebpf_event& e = found[0];
      EXPECT_EQ(e.uid, 65534u) << c.what;
      EXPECT_EQ(FIELD_TEXT(e.process_info.filename), "/bin/true") << c.what;
      EXPECT_EQ(FIELD_TEXT(e.process_info.argv), c.expected_argv) << c.what;
      EXPECT_EQ(FIELD_TEXT(e.process_info.envp), c.expected_envp) << c.what;
      // Comparing texts does not show what may lie elsewhere in the record, so the marker is
      // searched for in the record itself and then once more in the rendered line.
      EXPECT_FALSE(holds_bytes(e, marker)) << c.what << " on CPU " << cpu;
      const std::string line = vardex::agent::render::render_exec(e, std::time(nullptr)).text;
      EXPECT_EQ(line.find(marker), std::string::npos) << line;
      EXPECT_TRUE(line.ends_with(std::string(" argv:") + c.expected_argv + " envp:" + c.expected_envp)) << line;
    }
  }
}

TEST_F(ProgramProbes, Pipe2RecordsSuccessAndFailure) {
  SKIP_UNLESS_SUPPORTED("program", "handle_dopipe2");
  const struct {
    bool plain_pipe;
    int flags;
    const char* status;
  } cases[] = {{false, O_CLOEXEC, ""}, {false, 0x7fff0000, "failed"}, {true, 0, ""}};
  for (const auto& c : cases) {
    const child_result child = run_child([&] {
      int fds[2];
      // The raw call makes sure the older pipe entry point is used, not whichever one the C
      // library picks. It must give the same kind of record as pipe2.
      const long result = c.plain_pipe ? syscall(SYS_pipe, fds) : pipe2(fds, c.flags);
      return result == 0 ? 0 : 1;
    });
    const auto found = wait_for_events(named(EVENT_CREATEPIPE, child.pid));
    ASSERT_EQ(found.size(), 1u) << c.status;
    const ebpf_event& e = found[0];
    EXPECT_EQ(e.type, CREATEPIPE);
    EXPECT_EQ(FIELD_TEXT(e.status), c.status);
    EXPECT_EQ(e.have_pipe, 0);
    // Building the string with an explicit length compares the whole field, including bytes behind
    // the first NUL that a C string comparison would not reach.
    EXPECT_EQ(std::string(e.pipe_name, sizeof(e.pipe_name)), std::string(sizeof(e.pipe_name), '\0'));
    expect_common_header(e, child.pid, getpid(), process_comm(getppid()), own_exe());
  }
}

TEST_F(ProgramProbes, PtraceAttachRecordsSuccessAndFailure) {
  SKIP_UNLESS_SUPPORTED("program", "handle_ptrace_attach");
  const pid_t target = start_sleeping_child();
  const struct {
    long request;
    pid_t target;
    const char* status;
  } cases[] = {{PTRACE_ATTACH, target, ""},
               {PTRACE_ATTACH, 0, "failed"},  // 0: the tracer itself, which may not be traced
               {PTRACE_SEIZE, target, ""}};
  // Both successful cases use the same target. A tracer's exit detaches what it traced, so each
  // child must have ended before the next one can attach.
  for (const auto& c : cases) {
    const child_result tracer = run_child([&] {
      // The 0 is replaced inside the child, because getpid() must give the tracer's own pid, which
      // is not known when the table is built.
      const pid_t traced = c.target != 0 ? c.target : getpid();
      return ptrace(static_cast<__ptrace_request>(c.request), traced, nullptr, nullptr) == 0 ? 0 : 1;
    });
    const auto found = wait_for_events(named(EVENT_CALLAPI, tracer.pid));
    ASSERT_EQ(found.size(), 1u) << c.status;
    EXPECT_EQ(found[0].type, CALLAPI);
    EXPECT_EQ(FIELD_TEXT(found[0].status), c.status);
    expect_common_header(found[0], tracer.pid, getpid(), process_comm(getppid()), own_exe());
  }
  // SIGKILL also ends a task that an attach has left stopped, so the wait that follows cannot hang
  // on it.
  kill(target, SIGKILL);
  waitpid(target, nullptr, 0);
}

TEST_F(ProgramProbes, PtraceWithoutAnAttachIsNotReported) {
  SKIP_UNLESS_SUPPORTED("program", "handle_ptrace_attach");
  const pid_t target = start_sleeping_child();
  const child_result tracer = run_child([&] {
    ptrace(PTRACE_ATTACH, 0x3fffffff, nullptr, nullptr);        // no such process: no attach tried
    ptrace(PTRACE_PEEKDATA, target, nullptr, nullptr);           // not an attach
    return ptrace(PTRACE_ATTACH, getpid(), nullptr, nullptr) == 0 ? 1 : 0;  // the one record
  });
  kill(target, SIGKILL);
  waitpid(target, nullptr, 0);
  // Two records are asked for although one is expected, so the wait uses its two seconds to catch
  // a record from either of the first two calls.
  const auto found = wait_for_events(named(EVENT_CALLAPI, tracer.pid), 2, std::chrono::seconds(2));
  ASSERT_EQ(found.size(), 1u);
  // The status tells which call was recorded: the refused attach to itself, the last of the three.
  EXPECT_EQ(FIELD_TEXT(found[0].status), "failed");
}

TEST_F(ProgramProbes, OwnPipesAreNeverReported) {
  SKIP_UNLESS_SUPPORTED("program", "handle_dopipe2");
  // The test's own pipe is made before the child's, so once the child's record is in, a record of
  // this one would have had its chance to arrive too.
  int own[2];
  ASSERT_EQ(pipe2(own, O_CLOEXEC), 0);
  close(own[0]);
  close(own[1]);
  const child_result child = run_child([] {
    int fds[2];
    return pipe2(fds, 0);
  });
  ASSERT_EQ(wait_for_events(named(EVENT_CREATEPIPE, child.pid)).size(), 1u);
  EXPECT_TRUE(events_matching(named(EVENT_CREATEPIPE, getpid())).empty());
}

}  // namespace
