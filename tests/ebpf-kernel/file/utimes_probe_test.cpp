// Records of time changes.
#include "file_probe_fixture.hpp"

using namespace file_probe_test;

namespace {

// How a recorded time compares with what stat says of the file.
enum class time_kind { exact, now, zero };

void expect_time(const vardex_timespec& recorded, const timespec& stated, time_kind kind, const std::string& what) {
  switch (kind) {
    case time_kind::exact:
      EXPECT_EQ(recorded.tv_sec, stated.tv_sec) << what;
      EXPECT_EQ(recorded.tv_nsec, stated.tv_nsec) << what;
      break;
    case time_kind::now: {
      // Read from the wall clock at the call's exit, not from the inode: within a tick of it.
      const double apart = (recorded.tv_sec - stated.tv_sec) + (recorded.tv_nsec - stated.tv_nsec) / 1e9;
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
  const time_kind given_now = by_path_from_inode ? exact : time_kind::now;
  const time_kind omitted = by_path_from_inode ? exact : time_kind::zero;
  const time_kind old_by_path = by_path_from_inode ? exact : time_kind::zero;
  const timespec explicit_times[2] = {{3000, 3}, {4000, 4}};
  const timespec now_and_omit[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
  const struct {
    const char* what;
    std::function<int(const std::string&)> change;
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
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), before_times, 0), 0);
    struct stat before = {}, after = {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    const child_result child = run_child([&] { return c.change(path); });
    ASSERT_EQ(WEXITSTATUS(child.status), 0) << c.what;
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
    expect_time(start[0].atime, before.st_atim, c.old_times, what + ": old access time");
    expect_time(start[0].mtime, before.st_mtim, c.old_times, what + ": old modification time");
    expect_time(start[0].ctime, before.st_ctim, c.old_times, what + ": old change time");
    expect_time(done[0].atime, after.st_atim, c.atime, what + ": new access time");
    expect_time(done[0].mtime, after.st_mtim, c.mtime, what + ": new modification time");
    expect_time(done[0].ctime, after.st_ctim, c.ctime, what + ": new change time");
  }
}

}  // namespace
