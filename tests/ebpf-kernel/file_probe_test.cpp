// Records of the file object, triggered by real file operations in child processes
// (the loader's own process is filtered out by the object).
#include "captured_output.hpp"
#include "child_process.hpp"
#include "ebpf-agent/render/file_lines.hpp"
#include "ebpf-agent/render/process_lines.hpp"
#include "ebpf-agent/probes/probe_objects.hpp"
#include "event_collector.hpp"
#include "host_facts.hpp"
#include "kernel_support.hpp"
#include "running_loader.hpp"
#include "scratch_mount.hpp"
#include "storm_support.hpp"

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

using namespace probe_test;

namespace {

// Trampoline programs by name. The FileLoader test walks this list and looks for the loader's line
// on each, so a program that is not listed here is not checked there.
const char* const file_programs[] = {
    "do_filp_open_exit",   "fexit_vfs_write",     "fexit_vfs_unlink",
    "fexit_vfs_mkdir",     "fexit_vfs_rmdir",     "fexit_vfs_read",
    "fentry_vfs_utimes",   "fexit_vfs_utimes",    "fentry_chmod_common",
    "fexit_chmod_common",  "fentry_chown_common", "fexit_chown_common",
    "fexit__vfs_setxattr", "fexit_do_get_acl",    "fexit_do_set_acl",
    "fentry__vfs_removexattr_locked", "fexit__vfs_removexattr_locked", "fentry_vfs_rename",
    "fexit_vfs_rename",    "fentry_do_symlinkat", "fexit_do_symlinkat",
    "fentry_do_linkat",    "fexit_do_linkat",     "fentry_do_mknodat",
    "fexit_do_mknodat"};

// True when a system-call tracepoint program stands in for the trampoline
// program here: a call by path then carries no entry or inode.
bool served_by_tracepoint(const char* program) {
  const std::vector<std::string> serving = serving_programs("file", program);
  return !serving.empty() && serving.front() != program;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  // The separator goes in front of each name after the first: "a" and "b" give "a, b", and an
  // empty list gives an empty text.
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

event_predicate named(const char* name, pid_t pid) {
  // The name is copied into the closure, so the predicate does not depend on the caller's pointer
  // staying valid.
  return [name = std::string(name), pid](const ebpf_event& e) {
    return e.pid == static_cast<uint32_t>(pid) && FIELD_TEXT(e.event_name) == name;
  };
}

// Several kinds of attribute change share the event name EVENT_SETFILEATTR; the text in
// finfo.name, such as chmod_start or chmod, tells them apart.
event_predicate marked(const char* marker, pid_t pid) {
  return [marker = std::string(marker), pid](const ebpf_event& e) {
    return named(EVENT_SETFILEATTR, pid)(e) && FIELD_TEXT(e.finfo.name) == marker;
  };
}

// Callers first wait for a record they expect, or settle, so that the list is complete enough to
// judge.
std::vector<ebpf_event> records_of(pid_t pid) {
  return events_matching([pid](const ebpf_event& e) { return e.pid == static_cast<uint32_t>(pid); });
}

// The renderer pairs a start record with the end that follows it, in arrival order.
void expect_start_before_end(pid_t pid, const char* start_marker, const char* end_marker) {
  // Both markers are looked up in one snapshot, so a record that arrives meanwhile cannot shift
  // the positions.
  const std::vector<ebpf_event> records = records_of(pid);
  const auto position = [&](const char* marker) {
    for (size_t i = 0; i < records.size(); ++i)
      if (marked(marker, pid)(records[i])) return i;
    // A marker that is not found ranks behind all records: a missing start fails the comparison,
    // but a missing end passes it. Callers therefore confirm both records before they ask for the
    // order.
    return records.size();
  };
  EXPECT_LT(position(start_marker), position(end_marker)) << start_marker;
}

// The *xattrat calls, which the C library does not wrap yet (x86-64 numbers).
constexpr long setxattrat_call = 463;
constexpr long getxattrat_call = 464;
constexpr long removexattrat_call = 466;

// The at-calls read this from user memory: 8 + 4 + 4 = 16 bytes without padding. Its size is
// passed along as the call's last argument, so the layout must stay as it is.
struct xattr_arguments {
  uint64_t value;
  uint32_t size;
  uint32_t flags;
};

// Descriptor -1 and empty names leave nothing to remove, so asking has no effect. An error other
// than ENOSYS proves that the call exists, and the tests take that answer for the set and get
// calls as well.
bool kernel_has_xattrat_calls() {
  return syscall(removexattrat_call, -1, "", 0, "", 0, 0) == 0 || errno != ENOSYS;
}

// Returns 0 only if both calls succeed, which lets it serve as a child's body. AT_FDCWD with a
// path works by path; a descriptor with an empty path and AT_EMPTY_PATH works on the open file
// itself.
int set_and_remove_xattrat(int dfd, const char* path, unsigned int at_flags) {
  // Size 1 takes the letter without its terminator, and flags 0 lets the call create the attribute
  // or replace it.
  const xattr_arguments args = {reinterpret_cast<uintptr_t>("v"), 1, 0};
  if (syscall(setxattrat_call, dfd, path, at_flags, "trusted.vardex", &args, sizeof(args)) != 0) return 1;
  return static_cast<int>(syscall(removexattrat_call, dfd, path, at_flags, "trusted.vardex"));
}

// A short pause for records that must not arrive.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

// The 0 or 1 it returns can be used directly as a child's exit value. Without O_EXCL and O_TRUNC a
// file that exists is opened and left as it is; mode counts only for a new file and passes through
// the umask.
int create_file(const std::string& path, mode_t mode = 0644) {
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY, mode);
  if (fd < 0) return 1;
  close(fd);
  return 0;
}

// Shares one loader among the tests through static members, while each test has a scratch
// directory of its own. SetUpTestSuite either ends with a loader seen to report events or leaves a
// reason in not_loadable, which SetUp turns into a skip. Tests may change the topic mask, because
// SetUp sets it again for the next one.
class FileProbes : public ::testing::Test {
 protected:
  // Goes in stages: a program that can serve, a loaded object, then a creation that is really
  // reported. A stage that fails stores its reason and returns; a loader already started by then
  // is still finished in TearDownTestSuite.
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
    // The loop below waits for creation records, which a mask without that topic would hold back.
    set_topic_mask(TOPIC_MASK_ALL);
    // The programs are attached once a creation is reported.
    scratch_dir probe("/tmp/vardex-file-attach");
    // Each try uses a new name, since opening an existing file creates nothing and leaves no
    // record. With up to 200 ms of waiting per try, the loop gives up after about 20 seconds.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string path = probe / std::to_string(attempt);
      const child_result child = run_child([&] { return create_file(path); });
      if (!wait_for_events(named(EVENT_CREATEFILE, child.pid), 1, std::chrono::milliseconds(200)).empty()) return;
    }
    not_loadable = "no creation record arrived";
  }
  static void TearDownTestSuite() {
    // There is no loader if the first stage failed. EXPECT_EQ lets the reset below run even when
    // finish returns an error.
    if (loader) {
      EXPECT_EQ(loader->finish(), 0);
    }
    loader.reset();
  }
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body does not run, so neither touches a loader
    // that is not there.
    if (!not_loadable.empty()) GTEST_SKIP() << "the file probes cannot run here: " << not_loadable;
    // An earlier test may have narrowed the mask. It is widened first and the events are cleared
    // after that, so the test starts with all topics on and without old records.
    ASSERT_EQ(set_topic_mask(TOPIC_MASK_ALL), 1);
    clear_events();
  }

  // The only record with this name from a child running body.
  static ebpf_event only_record(const char* name, const std::function<int()>& body) {
    // A child of its own gives each call a fresh pid, so records of the same name from earlier
    // children do not count.
    const child_result child = run_child(body);
    const auto found = wait_for_events(named(name, child.pid));
    EXPECT_EQ(found.size(), 1u) << name;
    // ASSERT macros cannot be used in a function that returns a value, so a missing record is
    // noted above and an empty one returned; the caller then compares fields instead of reading
    // past the end of the list.
    return found.empty() ? ebpf_event{} : found[0];
  }

  // Static because SetUpTestSuite runs without a fixture object; the tests share this one loader.
  static std::unique_ptr<running_loader> loader;
  // Empty as long as the probes can be used; otherwise the reason that each skipped test shows.
  static std::string not_loadable;
  scratch_dir dir{"/tmp/vardex-file-probes"};
};

// The static members are not declared inline, so they need these definitions.
std::unique_ptr<running_loader> FileProbes::loader;
std::string FileProbes::not_loadable;

// Besides the single record, this checks who it names: the child's ids are compared with what
// run_child returned, and the parent, node and pid namespace with what this process sees of
// itself.
TEST_F(FileProbes, CreatingOpenIsReportedOnceWithThePathAsPassed) {
  const std::string path = dir / "new";
  const child_result child = run_child([&] {
    if (create_file(path) != 0) return 1;
    create_file(path);  // exists now: no creation
    const int fd = open(path.c_str(), O_RDONLY);
    close(fd);
    return 0;
  });
  ASSERT_EQ(WEXITSTATUS(child.status), 0);
  const auto found = wait_for_events(named(EVENT_CREATEFILE, child.pid));
  ASSERT_EQ(found.size(), 1u);
  const ebpf_event& e = found[0];
  EXPECT_EQ(e.type, CREATEFILE);
  EXPECT_EQ(FIELD_TEXT(e.status), "");
  EXPECT_EQ(FIELD_TEXT(e.finfo.filename), path);
  EXPECT_EQ(e.pid, static_cast<uint32_t>(child.pid));
  EXPECT_EQ(e.tgid, e.pid);
  EXPECT_EQ(e.pgid, e.pid);
  EXPECT_EQ(e.ppid, static_cast<uint32_t>(getpid()));
  // The child runs the body without an exec, so it still has this process's command name.
  EXPECT_EQ(FIELD_TEXT(e.comm), process_comm(getpid()));
  EXPECT_EQ(FIELD_TEXT(e.exe), FIELD_TEXT(e.comm));
  EXPECT_EQ(FIELD_TEXT(e.pcomm), process_comm(getppid()));
  EXPECT_EQ(FIELD_TEXT(e.nodename), node_name());
  // The child stays in this process's pid namespace, so the inode read here is valid for it too.
  EXPECT_EQ(e.pns, ns_inode("pid"));
  // Only a pause can show that the second and third open stay silent, as there is no record to
  // wait for.
  settle();
  EXPECT_EQ(records_of(child.pid).size(), 1u) << "only the creating open is reported";
}

// The cases differ in flags or program name while the path stays the same, so the expected type
// depends on those two alone. Note that a failed read-only open is reported, while the successful
// one in the test above is not.
TEST_F(FileProbes, FailedOpensAreTypedByTheirFlagsAndTheProgramName) {
  const std::string missing = dir / "missing/file";
  const struct {
    const char* what;
    int flags;
    const char* comm;
    int type;
    const char* name;
  } cases[] = {
      {"write mode", O_WRONLY, nullptr, WRITEFILE, EVENT_WRITEFILE},
      {"append mode", O_RDONLY | O_APPEND, nullptr, WRITEFILE, EVENT_WRITEFILE},
      {"creating", O_CREAT | O_RDONLY, nullptr, CREATEFILE, EVENT_CREATEFILE},
      {"read-only", O_RDONLY, nullptr, READFILE, EVENT_READFILE},
      {"read-only by rm", O_RDONLY, "rm", DELFILE, EVENT_DELFILE},
  };
  for (const auto& c : cases) {
    const ebpf_event e = only_record(c.name, [&] {
      // Done just before the open, because the record takes the name the thread has at that
      // moment.
      if (c.comm != nullptr) prctl(PR_SET_NAME, c.comm);
      return open(missing.c_str(), c.flags, 0644) < 0 ? 0 : 1;
    });
    EXPECT_EQ(e.type, c.type) << c.what;
    EXPECT_EQ(FIELD_TEXT(e.status), "failed") << c.what;
    EXPECT_EQ(FIELD_TEXT(e.finfo.filename), missing) << c.what;
    if (c.comm != nullptr) {
      EXPECT_EQ(FIELD_TEXT(e.comm), c.comm);
    }
  }
}

// One child writes 5 bytes and another reads them back, so each record is tied to one operation by
// its pid. The device numbers must match those of stat.
TEST_F(FileProbes, ReadsAndWritesNameTheFile) {
  const std::string path = dir / "data";
  ASSERT_EQ(create_file(path), 0);
  struct stat info = {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  const ebpf_event written = only_record(EVENT_WRITEFILE, [&] {
    const int fd = open(path.c_str(), O_WRONLY);
    return write(fd, "hello", 5) == 5 ? 0 : 1;
  });
  EXPECT_EQ(written.type, WRITEFILE);
  EXPECT_EQ(FIELD_TEXT(written.status), "");
  EXPECT_EQ(FIELD_TEXT(written.finfo.filename), "data");
  // ret holds what write returned, here the number of bytes.
  EXPECT_EQ(written.ret, 5);
  EXPECT_EQ(written.major, major(info.st_dev));
  EXPECT_EQ(written.minor, minor(info.st_dev));
  const ebpf_event read_back = only_record(EVENT_READFILE, [&] {
    char buffer[8];
    const int fd = open(path.c_str(), O_RDONLY);
    return read(fd, buffer, sizeof(buffer)) == 5 ? 0 : 1;
  });
  EXPECT_EQ(read_back.type, READFILE);
  EXPECT_EQ(FIELD_TEXT(read_back.status), "");
  EXPECT_EQ(FIELD_TEXT(read_back.finfo.filename), "data");
}

// A write that fails for lack of space must be reported even with mask 0, when successful
// operations are not. The small size of the mount makes the disk full after a few blocks.
TEST_F(FileProbes, WriteOnAFullFilesystemIsAlwaysReported) {
  scratch_dir small("/tmp/vardex-file-full", 64 * 1024);
  ASSERT_TRUE(small.mounted());
  struct stat info = {};
  ASSERT_EQ(stat(small.path().c_str(), &info), 0);
  for (int mask : {TOPIC_MASK_ALL, 0}) {
    ASSERT_EQ(set_topic_mask(mask), 1);
    // The mask is part of the name, so a leftover from one round could not be taken for the file
    // of the next.
    const std::string path = small / ("fill" + std::to_string(mask));
    const child_result child = run_child([&] {
      const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
      const std::vector<char> block(4096, 'x');
      // Only a result of 0 or less ends the loop. errno is read straight after it, so the exit
      // value tells a full filesystem from other errors.
      while (write(fd, block.data(), block.size()) > 0) {
      }
      return errno == ENOSPC ? 0 : 1;
    });
    ASSERT_EQ(WEXITSTATUS(child.status), 0);
    // With all topics on, the writes that filled the disk are recorded as well; the sign of ret
    // picks out the failed one.
    const auto found = wait_for_events([&](const ebpf_event& e) { return named(EVENT_WRITEFILE, child.pid)(e) && e.ret < 0; });
    ASSERT_EQ(found.size(), 1u) << "mask " << mask;
    EXPECT_EQ(found[0].ret, -ENOSPC);
    EXPECT_EQ(FIELD_TEXT(found[0].status), "failed");
    EXPECT_EQ(found[0].major, major(info.st_dev));
    EXPECT_EQ(found[0].minor, minor(info.st_dev));
    // Without this the second round would begin on a full filesystem.
    unlink(path.c_str());
  }
}

// Deletes a file and its folder at six places: on the root filesystem and on a mount of its own,
// each by absolute path, from the working directory and through a directory descriptor. The
// expected path is the place's prefix plus /a/b or /a.
TEST_F(FileProbes, DeletionsCarryThePathWithinTheirFilesystem) {
  scratch_dir on_root("/vardex-file-probes-root");
  scratch_dir mounted("/tmp/vardex-file-probes-mnt", 1 << 20);
  ASSERT_TRUE(mounted.mounted());
  // The tracepoint route has an absolute path only as passed, not within its
  // filesystem; a relative one it puts behind the path within its filesystem
  // of the directory it is relative to (the working directory or a directory
  // descriptor's), which reads the same.
  const bool as_passed = served_by_tracepoint("fexit_vfs_unlink");
  // The values index from_names below, so both must keep the same order.
  enum class relative_to { root, cwd, dirfd };
  const struct {
    const scratch_dir* base;
    relative_to from;
    std::string prefix;  // what the path looks like from its filesystem's root
  } places[] = {{&on_root, relative_to::root, on_root.path()},
                {&mounted, relative_to::root, as_passed ? mounted.path() : ""},
                {&on_root, relative_to::cwd, on_root.path()},
                {&mounted, relative_to::cwd, ""},
                {&on_root, relative_to::dirfd, on_root.path()},
                {&mounted, relative_to::dirfd, ""}};
  const char* const from_names[] = {"absolute", "relative", "relative to a descriptor"};
  // With only deletions on, the folder that each child makes first must leave no record, which the
  // end of the loop checks.
  ASSERT_EQ(set_topic_mask(DELFILE), 1);
  for (const auto& place : places) {
    // An absolute path for root, otherwise just "a", which is resolved against the child's working
    // directory or descriptor.
    const std::string folder = place.from == relative_to::root ? *place.base / "a" : "a";
    const std::string what = place.prefix + " " + from_names[static_cast<int>(place.from)];
    const child_result child = run_child([&] {
      // Done in the child, so the working directory of the test process stays as it is for the
      // other places.
      if (place.from == relative_to::cwd && chdir(place.base->path().c_str()) != 0) return 1;
      if (mkdir((*place.base / "a").c_str(), 0755) != 0 || create_file(*place.base / "a/b") != 0) return 1;
      // AT_FDCWD suits both other kinds: unlinkat ignores the descriptor for an absolute path and
      // takes a relative one from the working directory.
      const int dirfd = place.from == relative_to::dirfd ? open(place.base->path().c_str(), O_RDONLY | O_DIRECTORY)
                                                          : AT_FDCWD;
      if (unlinkat(dirfd, (folder + "/b").c_str(), 0) != 0) return 1;
      unlinkat(dirfd, (folder + "/b").c_str(), 0);  // fails before reaching the file system's unlink
      // Its result is the child's exit value. The removal also lets the next place on the same
      // base create "a" again.
      return unlinkat(dirfd, folder.c_str(), AT_REMOVEDIR);
    });
    ASSERT_EQ(WEXITSTATUS(child.status), 0) << what;
    const auto deleted = wait_for_events(named(EVENT_DELFILE, child.pid));
    // Exactly one, although the child tried to unlink the file twice: the second try must not be
    // reported.
    ASSERT_EQ(deleted.size(), 1u) << what;
    EXPECT_EQ(deleted[0].type, DELFILE);
    EXPECT_EQ(FIELD_TEXT(deleted[0].status), "");
    // On the separate mount an empty prefix gives /a/b; on the root filesystem the scratch
    // directory's own path comes first.
    EXPECT_EQ(FIELD_TEXT(deleted[0].finfo.filename), place.prefix + "/a/b") << what;
    const auto removed = wait_for_events(named(EVENT_DELFOLDER, child.pid));
    ASSERT_EQ(removed.size(), 1u) << what;
    EXPECT_EQ(removed[0].type, DELFILE);
    EXPECT_EQ(FIELD_TEXT(removed[0].finfo.filename), place.prefix + "/a") << what;
    EXPECT_TRUE(events_matching(named(EVENT_CREATEFOLDER, child.pid)).empty()) << "gated off";
  }
}

// The folder is there but not empty, so rmdir gets as far as the file system and fails. Such a
// failure is recorded, unlike one for a path that does not resolve.
TEST_F(FileProbes, FailedRmdirIsMarkedFailed) {
  const std::string folder = dir / "full";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(create_file(folder + "/inside"), 0);
  // The body returns 0 when rmdir fails, as it should here.
  const ebpf_event e = only_record(EVENT_DELFOLDER, [&] { return rmdir(folder.c_str()) == 0 ? 1 : 0; });
  EXPECT_EQ(FIELD_TEXT(e.status), "failed");
}

// Runs one mkdir that succeeds and one that is refused. Both records should hold the last name
// only, though the call gets a full path.
TEST_F(FileProbes, MkdirReportsTheShortName) {
  const std::string folder = dir / "made";
  const ebpf_event e = only_record(EVENT_CREATEFOLDER, [&] { return mkdir(folder.c_str(), 0755); });
  EXPECT_EQ(e.type, CREATEFILE);
  EXPECT_EQ(FIELD_TEXT(e.status), "");
  EXPECT_EQ(FIELD_TEXT(e.finfo.filename), "made");
  // The permission check happens inside vfs_mkdir.
  const ebpf_event refused = only_record(EVENT_CREATEFOLDER, [&] {
    // Giving up root in all three user ids also drops the child's capabilities, so the parent
    // directory's permissions now apply to it and mkdir is refused. The parent process keeps its
    // rights.
    if (setresuid(65534, 65534, 65534) != 0) return 1;
    return mkdir((dir / "refused").c_str(), 0755) == 0 ? 1 : 0;
  });
  EXPECT_EQ(FIELD_TEXT(refused.status), "failed");
  EXPECT_EQ(FIELD_TEXT(refused.finfo.filename), "refused");
}

// Follows one chmod by path through its two records: the start shows the modes, the end shows the
// outcome and leaves both mode texts empty.
TEST_F(FileProbes, ChmodShowsNewAndOldPermissionTexts) {
  const std::string path = dir / "mode";
  ASSERT_EQ(create_file(path), 0);
  // Fixes the old mode whatever the umask is, so that rw-r--r-- can be expected below.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  const child_result child = run_child([&] { return chmod(path.c_str(), 04755); });
  const auto start = wait_for_events(marked("chmod_start", child.pid));
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].type, SETFILEATTR);
  // The s stands in the owner's execute place because 04755 sets both that bit and set-user-ID.
  EXPECT_EQ(FIELD_TEXT(start[0].finfo.value), "rwsr-xr-x");
  // A call by path on the tracepoint route has no inode to read the old mode from.
  EXPECT_EQ(FIELD_TEXT(start[0].finfo.old_value), served_by_tracepoint("fentry_chmod_common") ? "" : "rw-r--r--");
  EXPECT_EQ(FIELD_TEXT(start[0].finfo.filename), "mode");
  const auto done = wait_for_events(marked("chmod", child.pid));
  ASSERT_EQ(done.size(), 1u);
  // An empty status means success; the tests of failing calls expect "failed" here.
  EXPECT_EQ(FIELD_TEXT(done[0].status), "");
  EXPECT_EQ(FIELD_TEXT(done[0].finfo.value), "");
  EXPECT_EQ(FIELD_TEXT(done[0].finfo.old_value), "");
  EXPECT_EQ(FIELD_TEXT(done[0].finfo.filename), "mode");
  expect_start_before_end(child.pid, "chmod_start", "chmod");
}

// Lets a test state its expectation from the file itself. It knows only the nine rwx bits, so a
// mode with set-ID or sticky bits would not match the text in a record.
std::string permission_text_of(const std::string& path) {
  struct stat info = {};
  if (stat(path.c_str(), &info) != 0) return "unreadable";
  std::string text;
  const char letters[] = "rwxrwxrwx";
  // The mask moves right one bit per letter: 0400 is the owner's r, 0200 the owner's w, and 0001,
  // at bit 8, the others' x. Mode 0600 gives rw-------.
  for (int bit = 0; bit < 9; ++bit) text += (info.st_mode & (0400 >> bit)) ? letters[bit] : '-';
  return text;
}

// fchmodat2 (x86-64 number), which the C library does not wrap yet.
constexpr long fchmodat2_call = 452;

// The call cannot succeed on descriptor -1 with an empty path, so no file changes; only ENOSYS
// counts as a kernel without it.
bool kernel_has_fchmodat2() { return syscall(fchmodat2_call, -1, "", 0, 0) == 0 || errno != ENOSYS; }

// A descriptor leads to the file's inode on both routes, so the old text is expected without the
// exception that the by-path test makes.
TEST_F(FileProbes, ChmodByDescriptorShowsTheOldPermissionText) {
  const struct {
    const char* what;
    std::function<int(int)> change;
    bool runs;
  } cases[] = {
      {"fchmod", [](int fd) { return fchmod(fd, 0600); }, true},
      {"fchmodat2, empty path",
       [](int fd) { return static_cast<int>(syscall(fchmodat2_call, fd, "", 0600, AT_EMPTY_PATH)); },
       kernel_has_fchmodat2()},
  };
  for (const auto& c : cases) {
    // A kernel without fchmodat2 leaves the case out and does not fail the test.
    if (!c.runs) continue;
    const std::string path = dir / "fmode";
    ASSERT_EQ(create_file(path), 0);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    // Must be read before the child runs: 0640 gives rw-r-----, and the child then sets 0600.
    const std::string old_text = permission_text_of(path);
    // The descriptor is opened in the child. If the open fails, -1 goes on to the change, which
    // fails too and shows in the exit status.
    const child_result child = run_child([&] { return c.change(open(path.c_str(), O_RDONLY)); });
    ASSERT_EQ(WEXITSTATUS(child.status), 0) << c.what;
    const auto start = wait_for_events(marked("chmod_start", child.pid));
    ASSERT_EQ(start.size(), 1u) << c.what;
    // By now stat returns the new mode, so the same helper gives the new text.
    EXPECT_EQ(FIELD_TEXT(start[0].finfo.value), permission_text_of(path)) << c.what;
    EXPECT_EQ(FIELD_TEXT(start[0].finfo.old_value), old_text) << c.what;
    EXPECT_EQ(FIELD_TEXT(start[0].finfo.filename), "fmode") << c.what;
    const auto done = wait_for_events(marked("chmod", child.pid));
    ASSERT_EQ(done.size(), 1u) << c.what;
    EXPECT_EQ(FIELD_TEXT(done[0].finfo.filename), "fmode") << c.what;
    expect_start_before_end(child.pid, "chmod_start", "chmod");
    unlink(path.c_str());
  }
}

// Covers set-group-ID and sticky with their execute bits, and the three special bits with no
// execute bit at all. In that last case they leave no trace, so 07000 and 0 give the same text.
TEST_F(FileProbes, PermissionTextsOfSpecialBits) {
  const std::string path = dir / "bits";
  ASSERT_EQ(create_file(path), 0);
  const struct {
    mode_t mode;
    const char* text;
  } cases[] = {{02755, "rwxr-sr-x"}, {01777, "rwxrwxrwt"}, {07000, "---------"}, {0, "---------"}};
  for (const auto& c : cases) {
    // The file is not reset between cases: only the new text is checked, and the new pid keeps the
    // cases apart.
    const child_result child = run_child([&] { return chmod(path.c_str(), c.mode); });
    const auto found = wait_for_events(marked("chmod_start", child.pid));
    ASSERT_EQ(found.size(), 1u) << c.text;
    EXPECT_EQ(FIELD_TEXT(found[0].finfo.value), c.text);
  }
}

// Changes the user alone, by path and in two ways by descriptor. The start record should give the
// group as the file's old one, or as 0 where the old owner is not known.
TEST_F(FileProbes, ChownWithAnUnchangedGroupKeepsTheOldGroup) {
  // A call by path on the tracepoint route has no inode: the old owner reads as zero.
  const bool old_owner_known = !served_by_tracepoint("fentry_chown_common");
  const struct {
    const char* what;
    std::function<int(const std::string&)> change;
    bool knows_old_owner;
  } cases[] = {
      {"by path", [](const std::string& path) { return chown(path.c_str(), 65534, static_cast<gid_t>(-1)); },
       old_owner_known},
      {"by descriptor",
       [](const std::string& path) { return fchown(open(path.c_str(), O_RDONLY), 65534, static_cast<gid_t>(-1)); },
       true},
      {"by descriptor, empty path",
       [](const std::string& path) {
         return fchownat(open(path.c_str(), O_RDONLY), "", 65534, static_cast<gid_t>(-1), AT_EMPTY_PATH);
       },
       true},
  };
  for (const auto& c : cases) {
    const std::string path = dir / "owner";
    ASSERT_EQ(create_file(path), 0);
    // Starting from 1:1 makes a known old owner differ from the 0 of an unknown one and from the
    // new user.
    ASSERT_EQ(chown(path.c_str(), 1, 1), 0);
    const child_result child = run_child([&] { return c.change(path); });
    ASSERT_EQ(WEXITSTATUS(child.status), 0) << c.what;
    const auto start = wait_for_events(marked("chown_start", child.pid));
    ASSERT_EQ(start.size(), 1u) << c.what;
    // One expected number serves the old user, the old group and the new group: 1 if the owner
    // could be read, else 0.
    const uint32_t old_id = c.knows_old_owner ? 1u : 0u;
    EXPECT_EQ(start[0].old_user, old_id) << c.what;
    EXPECT_EQ(start[0].old_group, old_id) << c.what;
    EXPECT_EQ(start[0].user, 65534u) << c.what;
    EXPECT_EQ(start[0].group, old_id) << c.what;
    EXPECT_EQ(FIELD_TEXT(start[0].finfo.filename), "owner") << c.what;
    const auto done = wait_for_events(marked("chown", child.pid));
    ASSERT_EQ(done.size(), 1u) << c.what;
    EXPECT_EQ(FIELD_TEXT(done[0].status), "") << c.what;
    EXPECT_EQ(FIELD_TEXT(done[0].finfo.filename), "owner") << c.what;
    expect_start_before_end(child.pid, "chown_start", "chown");
    unlink(path.c_str());
  }
}

// How a recorded time compares with what stat says of the file.
enum class time_kind { exact, now, zero };

// Checks one recorded time as strictly as its source allows: equal to the nanosecond, close to the
// present, or zero where the record cannot know it.
void expect_time(const vardex_timespec& recorded, const timespec& stated, time_kind kind, const std::string& what) {
  switch (kind) {
    case time_kind::exact:
      EXPECT_EQ(recorded.tv_sec, stated.tv_sec) << what;
      EXPECT_EQ(recorded.tv_nsec, stated.tv_nsec) << what;
      break;
    case time_kind::now: {
      // Read from the wall clock at the call's exit, not from the inode: within a tick of it.
      const double apart = (recorded.tv_sec - stated.tv_sec) + (recorded.tv_nsec - stated.tv_nsec) / 1e9;
      // Seconds and nanoseconds are joined before the comparison, so a second boundary between the
      // two does no harm: 11.1 against 10.9 is 0.2 apart. The absolute value allows either to be
      // the earlier one.
      EXPECT_LT(std::abs(apart), 1.0) << what << ": " << recorded.tv_sec << "." << recorded.tv_nsec << " vs "
                                      << stated.tv_sec << "." << stated.tv_nsec;
      break;
    }
    case time_kind::zero:
      EXPECT_EQ(recorded.tv_sec, 0) << what;
      EXPECT_EQ(recorded.tv_nsec, 0) << what;
      break;
  }
}

// The times before and after a change, compared with what stat says of the file
// just before and just after. The stat before marks the change time queried,
// which kernels with multigrain timestamps flag in its nanoseconds.
TEST_F(FileProbes, UtimesShowsTheTimesBeforeAndAfter) {
  // A call by path on the tracepoint route has no inode: its old times read as
  // zero and its new ones come from its arguments (the change time and "now"
  // from the wall clock); a time it leaves alone is unknown.
  const bool by_path_from_inode = !served_by_tracepoint("fentry_vfs_utimes");
  const time_kind exact = time_kind::exact;
  // For times the kernel takes from its clock: exact if the record reads them from the inode, else
  // only close to the stated time.
  const time_kind given_now = by_path_from_inode ? exact : time_kind::now;
  // For a time left alone by UTIME_OMIT, which the arguments cannot supply.
  const time_kind omitted = by_path_from_inode ? exact : time_kind::zero;
  const time_kind old_by_path = by_path_from_inode ? exact : time_kind::zero;
  // The numbers differ between access and modification time and between seconds and nanoseconds,
  // so swapped fields would show.
  const timespec explicit_times[2] = {{3000, 3}, {4000, 4}};
  // The special values stand in tv_nsec, and the seconds beside them are ignored: access time is
  // set to now, modification time is kept.
  const timespec now_and_omit[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
  const struct {
    const char* what;
    std::function<int(const std::string&)> change;
    // What to expect of the old times as a group and of each new time; the rows below fill them in
    // this order.
    time_kind old_times, atime, mtime, ctime;
  } cases[] = {
      {"by path, explicit", [&](const std::string& path) { return utimensat(AT_FDCWD, path.c_str(), explicit_times, 0); },
       old_by_path, exact, exact, given_now},
      {"by path, now", [](const std::string& path) { return utimensat(AT_FDCWD, path.c_str(), nullptr, 0); },
       old_by_path, given_now, given_now, given_now},
      {"by path, now and omitted",
       [&](const std::string& path) { return utimensat(AT_FDCWD, path.c_str(), now_and_omit, 0); }, old_by_path,
       given_now, omitted, given_now},
      {"by path, utimes",
       [](const std::string& path) {
         // timeval counts microseconds, so 5 here becomes 5000 nanoseconds in stat. The exact
         // comparison covers that conversion too.
         const timeval times[2] = {{5000, 5}, {6000, 6}};
         return utimes(path.c_str(), times);
       },
       old_by_path, exact, exact, given_now},
      {"by descriptor",
       [&](const std::string& path) { return futimens(open(path.c_str(), O_RDONLY), explicit_times); }, exact,
       exact, exact, exact},
      {"by descriptor, empty path",
       [&](const std::string& path) {
         return utimensat(open(path.c_str(), O_RDONLY), "", explicit_times, AT_EMPTY_PATH);
       },
       exact, exact, exact, exact},
  };
  for (const auto& c : cases) {
    const std::string path = dir / "times";
    ASSERT_EQ(create_file(path), 0);
    const timespec before_times[2] = {{1000, 1}, {2000, 2}};
    // Gives the file old times that are neither zero nor one of the new values. The change time
    // cannot be set this way, so the stat that follows has to supply it.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), before_times, 0), 0);
    struct stat before = {}, after = {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    const child_result child = run_child([&] { return c.change(path); });
    ASSERT_EQ(WEXITSTATUS(child.status), 0) << c.what;
    // Taken right after the child ends and before the file is touched again. Both stat results are
    // kept, so the file can be unlinked before the times are compared.
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    const auto start = wait_for_events(marked("time_start", child.pid));
    ASSERT_EQ(start.size(), 1u) << c.what;
    EXPECT_EQ(FIELD_TEXT(start[0].finfo.filename), "times") << c.what;
    const auto done = wait_for_events(marked("time", child.pid));
    ASSERT_EQ(done.size(), 1u) << c.what;
    EXPECT_EQ(FIELD_TEXT(done[0].status), "") << c.what;
    EXPECT_EQ(FIELD_TEXT(done[0].finfo.filename), "times") << c.what;
    expect_start_before_end(child.pid, "time_start", "time");
    unlink(path.c_str());
    const std::string what = c.what;
    // The start record is held against the stat from before the change, the end record against the
    // one from after it.
    expect_time(start[0].atime, before.st_atim, c.old_times, what + ": old access time");
    expect_time(start[0].mtime, before.st_mtim, c.old_times, what + ": old modification time");
    expect_time(start[0].ctime, before.st_ctim, c.old_times, what + ": old change time");
    expect_time(done[0].atime, after.st_atim, c.atime, what + ": new access time");
    expect_time(done[0].mtime, after.st_mtim, c.mtime, what + ": new modification time");
    expect_time(done[0].ctime, after.st_ctim, c.ctime, what + ": new change time");
  }
}

// Runs the same set and remove by path, by descriptor and through the at-calls, and expects the
// same three records from each. A set has no start record in this list, while a removal has both.
TEST_F(FileProbes, ExtendedAttributesAreNamed) {
  const std::string path = dir / "xattr";
  ASSERT_EQ(create_file(path), 0);
  const bool at_calls = kernel_has_xattrat_calls();
  const struct {
    const char* what;
    std::function<int()> set_and_remove;
    bool runs;
  } cases[] = {
      {"by path",
       [&] {
         if (setxattr(path.c_str(), "trusted.vardex", "v", 1, 0) != 0) return 1;
         return removexattr(path.c_str(), "trusted.vardex");
       },
       true},
      {"by descriptor",
       [&] {
         const int fd = open(path.c_str(), O_RDONLY);
         if (fsetxattr(fd, "trusted.vardex", "v", 1, 0) != 0) return 1;
         return fremovexattr(fd, "trusted.vardex");
       },
       true},
      {"by path, at-call", [&] { return set_and_remove_xattrat(AT_FDCWD, path.c_str(), 0); }, at_calls},
      {"by descriptor, at-call",
       [&] { return set_and_remove_xattrat(open(path.c_str(), O_RDONLY), "", AT_EMPTY_PATH); }, at_calls},
  };
  for (const auto& c : cases) {
    if (!c.runs) continue;
    // The body returns 0 only if both steps worked, so the checks below can rely on three
    // completed records.
    const child_result child = run_child(c.set_and_remove);
    ASSERT_EQ(WEXITSTATUS(child.status), 0) << c.what;
    const char* const in_order[] = {EVENT_SETFILEATTR_END, EVENT_REMOVEXATTR_START, EVENT_REMOVEXATTR_END};
    for (const char* name : in_order) {
      const auto found = wait_for_events(named(name, child.pid));
      ASSERT_EQ(found.size(), 1u) << name << " " << c.what;
      EXPECT_EQ(found[0].type, SETFILEATTR);
      EXPECT_EQ(FIELD_TEXT(found[0].status), "");
      EXPECT_EQ(FIELD_TEXT(found[0].finfo.name), "trusted.vardex") << name << " " << c.what;
      EXPECT_EQ(FIELD_TEXT(found[0].finfo.filename), "xattr") << name << " " << c.what;
    }
    std::vector<std::string> arrived;
    for (const ebpf_event& e : records_of(child.pid)) arrived.push_back(FIELD_TEXT(e.event_name));
    // Equality with the whole list fixes the number of records, their kinds and their order at
    // once.
    EXPECT_EQ(arrived, std::vector<std::string>(std::begin(in_order), std::end(in_order))) << c.what;
  }
  // Each case has removed the attribute again, so there is nothing left to remove and the body's
  // comparison gives 0 for the expected failure.
  const ebpf_event missing = only_record(EVENT_REMOVEXATTR_END, [&] {
    return removexattr(path.c_str(), "trusted.vardex") == 0;
  });
  EXPECT_EQ(FIELD_TEXT(missing.status), "failed");
}

// One child sets an access ACL and reads it back; a second reads it through getxattrat if the
// kernel has that call. The two reads should be recorded alike, with the ACL's 44 bytes in
// old_value.
TEST_F(FileProbes, AclsAreReadAndWritten) {
  SKIP_UNLESS_SUPPORTED("file", "fexit_do_set_acl");
  const std::string path = dir / "acl";
  ASSERT_EQ(create_file(path), 0);
  // posix_acl_xattr: version 2, then {tag, perm, id}: owner rw-, user nobody r--, group r--,
  // mask r--, other r--. The named user keeps the kernel from folding it into the mode.
  const uint8_t acl[] = {2, 0, 0, 0,                           //
                         1, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,     //
                         2, 0, 4, 0, 0xfe, 0xff, 0, 0,           //
                         4, 0, 4, 0, 0xff, 0xff, 0xff, 0xff,     //
                         0x10, 0, 4, 0, 0xff, 0xff, 0xff, 0xff,  //
                         0x20, 0, 4, 0, 0xff, 0xff, 0xff, 0xff};
  const child_result child = run_child([&] {
    if (setxattr(path.c_str(), "system.posix_acl_access", acl, sizeof(acl), 0) != 0) return 1;
    uint8_t back[64];
    // On failure getxattr returns -1, which becomes a huge unsigned number beside sizeof and so
    // does not equal 44; the child then returns 2.
    return getxattr(path.c_str(), "system.posix_acl_access", back, sizeof(back)) == sizeof(acl) ? 0 : 2;
  });
  ASSERT_EQ(WEXITSTATUS(child.status), 0);
  const auto set = wait_for_events(named(EVENT_SETFILEATTR_ACL, child.pid));
  ASSERT_EQ(set.size(), 1u);
  // Where the kernel sets ACLs through its attribute calls, the change is still an ACL change, not an attribute's bytes.
  EXPECT_TRUE(events_matching(named(EVENT_SETFILEATTR_END, child.pid)).empty());
  EXPECT_EQ(FIELD_TEXT(set[0].finfo.name), "system.posix_acl_access");
  EXPECT_EQ(FIELD_TEXT(set[0].finfo.filename), "acl");
  EXPECT_EQ(FIELD_TEXT(set[0].status), "");
  const auto got = wait_for_events(named(EVENT_GETFILEATTR, child.pid));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(FIELD_TEXT(got[0].finfo.name), "system.posix_acl_access");
  // A text comparison would end at the first zero byte, the second byte of the ACL, so the bytes
  // are compared by length.
  EXPECT_EQ(std::memcmp(got[0].finfo.old_value, acl, sizeof(acl)), 0);
  EXPECT_EQ(FIELD_TEXT(got[0].finfo.value), "");
  if (!kernel_has_xattrat_calls()) return;
  // Runs in a new child, so the getxattr record of the first one is not counted.
  const ebpf_event got_at = only_record(EVENT_GETFILEATTR, [&] {
    uint8_t back[64];
    // Here value is where the kernel puts the result, while in set_and_remove_xattrat it points at
    // the bytes to store.
    const xattr_arguments args = {reinterpret_cast<uintptr_t>(back), sizeof(back), 0};
    return syscall(getxattrat_call, AT_FDCWD, path.c_str(), 0, "system.posix_acl_access", &args, sizeof(args)) ==
                   sizeof(acl)
               ? 0
               : 1;
  });
  EXPECT_EQ(FIELD_TEXT(got_at.finfo.name), "system.posix_acl_access");
  EXPECT_EQ(FIELD_TEXT(got_at.finfo.filename), "acl");
  EXPECT_EQ(std::memcmp(got_at.finfo.old_value, acl, sizeof(acl)), 0);
}

// The names change between the records: the start has "a" as filename and "b" as the new value,
// and the end has "b". A reader that pairs them has to use the start's value, not its filename.
TEST_F(FileProbes, RenameNamesBothEntries) {
  ASSERT_EQ(create_file(dir / "a"), 0);
  const child_result child = run_child([&] { return rename((dir / "a").c_str(), (dir / "b").c_str()); });
  const auto start = wait_for_events(marked("rename_start", child.pid));
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(FIELD_TEXT(start[0].finfo.value), "b");
  EXPECT_EQ(FIELD_TEXT(start[0].finfo.old_value), "a");
  EXPECT_EQ(FIELD_TEXT(start[0].finfo.filename), "a");
  const auto done = wait_for_events(marked("rename", child.pid));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(FIELD_TEXT(done[0].status), "");
  // The moved entry carries the new name by then; the line pairs on it.
  EXPECT_EQ(FIELD_TEXT(done[0].finfo.filename), "b");
  expect_start_before_end(child.pid, "rename_start", "rename");
}

// Creates a link of each kind, a device node and a FIFO under relative names. A record that holds
// just "soft" or "fifo" shows that the path is kept as it was passed.
TEST_F(FileProbes, LinksAndNodesCarryThePathAsPassed) {
  ASSERT_EQ(create_file(dir / "target"), 0);
  // Has to come before the children are started, as they take over this working directory.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const struct {
    const char* name;
    int type;
    std::function<int()> body;
    const char* path;
  } cases[] = {
      {EVENT_CREATESOFTLINK, CREATEFILE, [] { return symlink("target", "soft"); }, "soft"},
      {EVENT_CREATEHARDLINK, CREATEFILE, [] { return link("target", "hard"); }, "hard"},
      {EVENT_CREATEDEVICE, CREATEFILE, [] { return mknod("null", S_IFCHR | 0600, makedev(1, 3)); }, "null"},
      {EVENT_CREATEPIPE_MKNOD, CREATEPIPE, [] { return mkfifo("fifo", 0600); }, "fifo"},
  };
  for (const auto& c : cases) {
    const ebpf_event e = only_record(c.name, c.body);
    EXPECT_EQ(e.type, c.type) << c.name;
    EXPECT_EQ(FIELD_TEXT(e.status), "") << c.name;
    EXPECT_EQ(FIELD_TEXT(e.finfo.filename), c.path) << c.name;
    // Only a FIFO made by mknod has the pipe fields checked; its name must appear there as well as
    // in filename.
    if (c.type == CREATEPIPE) {
      EXPECT_EQ(e.have_pipe, 1);
      EXPECT_EQ(FIELD_TEXT(e.pipe_name), c.path);
    }
  }
  // The name is taken since the first case. Unlike a mkdir on an existing name, this failing
  // symlink is still expected to leave a record.
  const ebpf_event again = only_record(EVENT_CREATESOFTLINK, [] { return symlink("target", "soft") == 0; });
  EXPECT_EQ(FIELD_TEXT(again.status), "failed");
  ASSERT_EQ(chdir("/"), 0);
}

// The kernel functions are never reached when the path does not resolve or the
// name already exists: nothing is reported, by either route.
TEST_F(FileProbes, CallsThatNeverReachTheFileSystemReportNothing) {
  const std::string missing = dir / "missing";
  const std::string existing = dir / "existing";
  // Made by the test process, so its creation cannot appear among the child's records.
  ASSERT_EQ(mkdir(existing.c_str(), 0755), 0);
  const child_result child = run_child([&] {
    const timespec times[2] = {{1, 0}, {2, 0}};
    // The chain stops at the first call that succeeds against expectation, and the child then
    // returns 1. The names do not exist, except the one given to mkdir, which exists already;
    // descriptor 1000 is expected not to be open.
    const bool all_failed = chmod(missing.c_str(), 0600) != 0 && chown(missing.c_str(), 1, 1) != 0 &&
                            utimensat(AT_FDCWD, missing.c_str(), times, 0) != 0 &&
                            rename(missing.c_str(), (dir / "other").c_str()) != 0 &&
                            setxattr(missing.c_str(), "trusted.vardex", "v", 1, 0) != 0 &&
                            removexattr(missing.c_str(), "trusted.vardex") != 0 && unlink(missing.c_str()) != 0 &&
                            rmdir(missing.c_str()) != 0 && mkdir(existing.c_str(), 0755) != 0 &&
                            fchmod(1000, 0600) != 0;
    return all_failed ? 0 : 1;
  });
  ASSERT_EQ(WEXITSTATUS(child.status), 0);
  // Nothing is expected, so there is no record to wait for; the pause gives a stray one time to
  // arrive.
  settle();
  for (const ebpf_event& e : records_of(child.pid))
    ADD_FAILURE() << FIELD_TEXT(e.event_name) << " " << FIELD_TEXT(e.finfo.name) << " " << FIELD_TEXT(e.finfo.filename);
}

// With only the attribute topic on, a child creates, writes, reads, links and changes a mode, and
// just the mode change may be recorded. With mask 0 a second child must leave nothing.
TEST_F(FileProbes, AttributeMaskSelectsOnlyAttributeEvents) {
  ASSERT_EQ(set_topic_mask(SETFILEATTR), 1);
  const std::string path = dir / "gated";
  const child_result child = run_child([&] {
    if (create_file(path) != 0) return 1;
    const int fd = open(path.c_str(), O_RDWR);
    char buffer[4];
    // pread names offset 0 because the write has moved the file position to 1, where a plain read
    // would find the end of the file.
    if (write(fd, "x", 1) != 1 || pread(fd, buffer, 1, 0) != 1) return 1;
    close(fd);
    if (mkdir((path + ".d").c_str(), 0755) != 0 || symlink("gated", (path + ".l").c_str()) != 0) return 1;
    return chmod(path.c_str(), 0600);
  });
  ASSERT_EQ(WEXITSTATUS(child.status), 0);
  // The chmod is the child's last step, so its record shows that reporting works before the others
  // are judged by their absence.
  ASSERT_EQ(wait_for_events(marked("chmod", child.pid)).size(), 1u);
  settle();
  for (const ebpf_event& e : records_of(child.pid)) EXPECT_EQ(e.type, SETFILEATTR) << FIELD_TEXT(e.event_name);

  ASSERT_EQ(set_topic_mask(0), 1);
  const child_result silent = run_child([&] {
    // These calls return 0 on success, so || goes on to the next one and the child returns 0 only
    // if all three worked.
    return chmod(path.c_str(), 0644) || create_file(path + ".2") || unlink((path + ".2").c_str());
  });
  ASSERT_EQ(WEXITSTATUS(silent.status), 0);
  settle();
  EXPECT_TRUE(records_of(silent.pid).empty());
}

// Storms of long names, owners, times, attribute names and writes on every CPU (more
// bytes than the ring holds), then records whose events have none of these: none
// of the storm's bytes or numbers may reach them or their lines.
TEST_F(FileProbes, RecordsWithoutValuesCarryNothingOfEarlierRecords) {
  const std::string marker = "storm-bytes-";
  // The name is 12 + 200 = 212 characters. With a digit and an r added it has 214, and with
  // "user." in front 217, both within the limit of 255 for file and attribute names.
  const std::string long_name = marker + std::string(200, 's');
  const std::vector<int> cpus = usable_cpus();
  ASSERT_FALSE(cpus.empty());
  // 8388608 / 7000 gives 1198 storms to share among the CPUs: with 4 of them 299 each, and 300
  // after adding one. The added one also leaves at least one storm per CPU when there are more
  // CPUs than storms.
  const int storms_per_cpu = static_cast<int>((8u << 20) / (7 * 1000) / cpus.size()) + 1;
  const std::string plain = dir / "plain";
  ASSERT_EQ(create_file(plain), 0);
  for (int cpu : cpus) {
    // The children inherit the pinning, so the quiet child runs on the CPU whose earlier records
    // the storm has just filled.
    cpu_pin pin(cpu);
    ASSERT_TRUE(pin.pinned()) << cpu;
    const child_result storm = run_child([&] {
      if (chdir(dir.path().c_str()) != 0) return 1;
      for (int i = 0; i < storms_per_cpu; ++i) {
        // Ten names are used in turn. Each pass unlinks its file, so the next use of a name
        // creates it again.
        const std::string name = long_name + std::to_string(i % 10);
        const std::string renamed = name + "r";
        const int fd = open(name.c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0 || write(fd, "storm", 5) != 5 || close(fd) != 0) return 1;
        // Owner numbers this unusual would be recognised in a later record, where 0 is expected.
        if (chown(name.c_str(), 12345, 12346) != 0 || utimes(name.c_str(), nullptr) != 0) return 1;
        if (rename(name.c_str(), renamed.c_str()) != 0) return 1;
        // The result is not looked at, so a filesystem that refuses user attributes does not end
        // the storm. The first 100 bytes used as the value begin with the marker.
        setxattr(renamed.c_str(), ("user." + long_name).c_str(), long_name.data(), 100, 0);
        if (unlink(renamed.c_str()) != 0) return 1;
      }
      return 0;
    });
    ASSERT_EQ(WEXITSTATUS(storm.status), 0) << cpu;
    // The FIFO stays in place after its round, so the CPU number keeps the names apart and mkfifo
    // does not fail on an existing one.
    const std::string fifo = "fifo-after-storm" + std::to_string(cpu);
    const child_result child = run_child([&] {
      return chdir(dir.path().c_str()) || chown(plain.c_str(), 0, 0) || mkfifo(fifo.c_str(), 0600);
    });
    ASSERT_EQ(WEXITSTATUS(child.status), 0) << cpu;
    // This is the end record, which carries no mode or owner values of its own, so anything found
    // in those fields would come from an earlier record.
    const auto owner = wait_for_events(marked("chown", child.pid));
    const auto pipe = wait_for_events(named(EVENT_CREATEPIPE_MKNOD, child.pid));
    ASSERT_EQ(owner.size(), 1u) << cpu;
    ASSERT_EQ(pipe.size(), 1u) << cpu;
    for (const ebpf_event& e : {owner[0], pipe[0]}) {
      const std::string what = FIELD_TEXT(e.event_name) + " on CPU " + std::to_string(cpu);
      EXPECT_FALSE(holds_bytes(e, marker)) << what;
      // Zero is a clear sign of an empty field here, since the storm used 12345 and 12346 as
      // owners and the present as its times.
      EXPECT_EQ(e.old_user, 0u) << what;
      EXPECT_EQ(e.user, 0u) << what;
      EXPECT_EQ(e.group, 0u) << what;
      EXPECT_EQ(e.atime.tv_sec, 0) << what;
      EXPECT_EQ(e.ret, 0) << what;
      EXPECT_EQ(e.major, 0u) << what;
      EXPECT_EQ(FIELD_TEXT(e.finfo.value), "") << what;
      EXPECT_EQ(FIELD_TEXT(e.finfo.old_value), "") << what;
    }
    EXPECT_EQ(FIELD_TEXT(owner[0].finfo.filename), "plain");
    EXPECT_EQ(FIELD_TEXT(pipe[0].pipe_name), fifo);
    EXPECT_EQ(FIELD_TEXT(pipe[0].finfo.name), "");
    // Nothing is pending for "plain": the end renders on its own, with no values.
    const std::string owner_line = vardex::agent::render_attr_change(owner[0]);
    EXPECT_EQ(owner_line.find(marker), std::string::npos) << owner_line;
    // No label ending in _value: may be printed, so neither an old nor a new value appears in the
    // line.
    EXPECT_EQ(owner_line.find("_value:"), std::string::npos) << owner_line;
    EXPECT_TRUE(owner_line.ends_with(" filename:plain name:chown")) << owner_line;
    const std::string pipe_line = vardex::agent::render_pipe(pipe[0]);
    EXPECT_EQ(pipe_line.find(marker), std::string::npos) << pipe_line;
    EXPECT_TRUE(pipe_line.ends_with(" pipe_name:" + fifo)) << pipe_line;
  }
}

// This process creates and unlinks a file, then a child creates another. The child's record proves
// that reporting works, so finding none for this process is not mere silence.
TEST_F(FileProbes, OwnOperationsAreNeverReported) {
  ASSERT_EQ(create_file(dir / "own"), 0);
  ASSERT_EQ(unlink((dir / "own").c_str()), 0);
  const child_result child = run_child([&] { return create_file(dir / "theirs"); });
  ASSERT_EQ(wait_for_events(named(EVENT_CREATEFILE, child.pid)).size(), 1u);
  EXPECT_TRUE(records_of(getpid()).empty());
}

// Each program is loaded, replaced by its alternative or named as refused, and the loader runs on.
TEST(FileLoader, NamesEveryChoiceAndKeepsRunning) {
  mount_tracefs();
  std::string out_text, err_text;
  int result = -1;
  {
    // The captures start before the loader, so that its first lines are caught, and being declared
    // earlier they also outlive it.
    captured_output out(1);
    captured_output err(2);
    running_loader loader(vardex::agent::probes::file_probes);
    if (wait_for_loaded_object()) {
      // The line searched for below is polled every 50 ms for up to 20 seconds. If it does not
      // come, the loop just ends and the assertion after the block reports it together with the
      // error output.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (out.text().find("StartFileBPFProg\n") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Finished before the texts are copied, so that they include what the loader writes while it
    // stops. They are copied inside the block because the captures end with it.
    result = loader.finish();
    out_text = out.text();
    err_text = err.text();
  }
  EXPECT_EQ(result, 0);
  ASSERT_NE(out_text.find("StartFileBPFProg\n"), std::string::npos) << err_text;
  for (const char* program : file_programs) {
    // Asks again what should serve each program on this kernel, so the expected line follows the
    // machine and is not fixed in the test.
    const std::vector<std::string> serving = serving_programs("file", program);
    const std::string prefix = std::string("file: ") + program;
    if (serving.empty()) {
      // A refused or replaced program is named on the error output together with the reason.
      EXPECT_NE(err_text.find(prefix + " not loaded: " + unsupported_reason("file", program) + "\n"), std::string::npos)
          << program;
    } else if (serving.front() == program) {
      // A program that serves itself is named on standard output. Only the start of the line is
      // compared, as the rest depends on the machine.
      EXPECT_NE(out_text.find(prefix + " loads at "), std::string::npos) << program;
    } else {
      EXPECT_NE(err_text.find(prefix + " replaced by " + joined(serving) + ": " + unsupported_reason("file", program) +
                              "\n"),
                std::string::npos)
          << program << "\n" << err_text;
    }
  }
}

}  // namespace
