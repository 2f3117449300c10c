// Records of mode and owner changes.
#include "file_probe_fixture.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace file_probe_test;

namespace {

// The record names the file by device and inode, by which a change's start and end pair.
void expect_identity_of(const ebpf_event& e, const std::string& path, const char* what) {
  // Zero-initialised, so no field is read uninitialised whatever stat does.
  struct stat info = {};
  // In a void helper ASSERT_EQ leaves only the helper: after a failed stat the three comparisons
  // are skipped and the calling test carries on. The path must still exist, so callers run this
  // before they unlink it.
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(e.finfo.inode, info.st_ino) << what;
  EXPECT_EQ(e.major, major(info.st_dev)) << what;
  EXPECT_EQ(e.minor, minor(info.st_dev)) << what;
}

// The child changes a file of known mode by path. A start record with the new and old texts is
// expected, then an end record with neither, whose empty values keep the two apart.
TEST_F(FileProbes, ChmodShowsNewAndOldPermissionTexts) {
  const std::string path = dir / "mode";
  ASSERT_EQ(create_file(path), 0);
  // The mode given to create_file passes through the umask, so 0644 is set outright; the old text
  // expected below depends on it.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  const child_result child = run_child([&] { return chmod(path.c_str(), 04755); });
  const auto start = wait_for_events(marked("chmod_start", child.pid));
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].type, SETFILEATTR);
  // 04755 is 0755 with set-user-ID. The owner's execute bit is on as well, so its place shows s:
  // rws, r-x, r-x.
  EXPECT_EQ(FIELD_TEXT(start[0].finfo.value), "rwsr-xr-x");
  // A call by path on the tracepoint route has no inode to read the old mode from.
  EXPECT_EQ(FIELD_TEXT(start[0].finfo.old_value), served_by_tracepoint("fentry_chmod_common") ? "" : "rw-r--r--");
  EXPECT_EQ(FIELD_TEXT(start[0].finfo.filename), "mode");
  const auto done = wait_for_events(marked("chmod", child.pid));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(FIELD_TEXT(done[0].status), "");
  EXPECT_EQ(FIELD_TEXT(done[0].finfo.value), "");
  EXPECT_EQ(FIELD_TEXT(done[0].finfo.old_value), "");
  EXPECT_EQ(FIELD_TEXT(done[0].finfo.filename), "mode");
  expect_start_before_end(child.pid, "chmod_start", "chmod");
  // By path on the tracepoint route neither record has the file's entry: the name pairs them.
  if (served_by_tracepoint("fentry_chmod_common")) {
    // A record without an inode is expected to carry 0, so stat has nothing to be compared with on
    // this route.
    EXPECT_EQ(start[0].finfo.inode, 0u);
  } else {
    expect_identity_of(start[0], path, "start");
    expect_identity_of(done[0], path, "end");
  }
}

// Builds the expected text from the mode that stat reports. Set-ID and sticky bits are not shown
// (04755 would give rwxr-xr-x), so it suits plain modes only. A failed stat gives a word that
// equals no permission text.
std::string permission_text_of(const std::string& path) {
  struct stat info = {};
  if (stat(path.c_str(), &info) != 0) return "unreadable";
  std::string text;
  const char letters[] = "rwxrwxrwx";
  // 0400 >> bit walks from the owner's read bit to the others' execute bit. For 0640 the bits at
  // 0, 1 and 3 are set, which gives rw-r-----.
  for (int bit = 0; bit < 9; ++bit) text += (info.st_mode & (0400 >> bit)) ? letters[bit] : '-';
  return text;
}

// fchmodat2 (x86-64 number), which the C library does not wrap yet.
constexpr long fchmodat2_call = 452;

// Descriptor -1 with an empty path names no file, so the question changes nothing. Failure with
// any errno but ENOSYS means that the kernel knows the call.
bool kernel_has_fchmodat2() { return syscall(fchmodat2_call, -1, "", 0, 0) == 0 || errno != ENOSYS; }

// Through a descriptor the old text and the inode are expected on either route, unlike in the
// by-path test.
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
    if (!c.runs) continue;
    const std::string path = dir / "fmode";
    ASSERT_EQ(create_file(path), 0);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    // Taken before the child runs, since stat gives the new mode afterwards: rw-r----- here,
    // rw------- once the mode is 0600.
    const std::string old_text = permission_text_of(path);
    const child_result child = run_child([&] { return c.change(open(path.c_str(), O_RDONLY)); });
    ASSERT_EQ(WEXITSTATUS(child.status), 0) << c.what;
    const auto start = wait_for_events(marked("chmod_start", child.pid));
    ASSERT_EQ(start.size(), 1u) << c.what;
    EXPECT_EQ(FIELD_TEXT(start[0].finfo.value), permission_text_of(path)) << c.what;
    EXPECT_EQ(FIELD_TEXT(start[0].finfo.old_value), old_text) << c.what;
    EXPECT_EQ(FIELD_TEXT(start[0].finfo.filename), "fmode") << c.what;
    const auto done = wait_for_events(marked("chmod", child.pid));
    ASSERT_EQ(done.size(), 1u) << c.what;
    EXPECT_EQ(FIELD_TEXT(done[0].finfo.filename), "fmode") << c.what;
    expect_start_before_end(child.pid, "chmod_start", "chmod");
    expect_identity_of(start[0], path, c.what);
    expect_identity_of(done[0], path, c.what);
    // Comes after the identity checks, which stat the path, and lets the next case create the name
    // afresh.
    unlink(path.c_str());
  }
}

// A special bit shows only where its execute bit is set: 02755 turns the group's x into s and
// 01777 turns the others' x into t. 07000 has no execute bit to mark and reads like mode 0.
TEST_F(FileProbes, PermissionTextsOfSpecialBits) {
  const std::string path = dir / "bits";
  ASSERT_EQ(create_file(path), 0);
  const struct {
    mode_t mode;
    const char* text;
  } cases[] = {{02755, "rwxr-sr-x"}, {01777, "rwxrwxrwt"}, {07000, "---------"}, {0, "---------"}};
  for (const auto& c : cases) {
    const child_result child = run_child([&] { return chmod(path.c_str(), c.mode); });
    const auto found = wait_for_events(marked("chmod_start", child.pid));
    ASSERT_EQ(found.size(), 1u) << c.text;
    EXPECT_EQ(FIELD_TEXT(found[0].finfo.value), c.text);
  }
}

// Group -1 tells chown to leave the group alone. From owner 1:1 the start record should show old
// 1:1 and new 65534:1, so the group is filled in from the old one and the -1 is not passed on.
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
    // 1:1 differs from 0, which stands for an unknown owner, and from the new user 65534, so the
    // outcomes cannot be confused.
    ASSERT_EQ(chown(path.c_str(), 1, 1), 0);
    const child_result child = run_child([&] { return c.change(path); });
    ASSERT_EQ(WEXITSTATUS(child.status), 0) << c.what;
    const auto start = wait_for_events(marked("chown_start", child.pid));
    ASSERT_EQ(start.size(), 1u) << c.what;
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

}  // namespace
