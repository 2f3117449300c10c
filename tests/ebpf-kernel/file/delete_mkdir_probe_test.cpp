// Records of deletions and folders made.
#include "file_probe_fixture.hpp"

using namespace file_probe_test;

namespace {

TEST_F(FileProbes, DeletionsCarryThePathWithinTheirFilesystem) {
  scratch_dir on_root("/vardex-file-probes-root");
  scratch_dir mounted("/tmp/vardex-file-probes-mnt", 1 << 20);
  ASSERT_TRUE(mounted.mounted());
  // The tracepoint route has an absolute path only as passed, not within its
  // filesystem; a relative one it puts behind the path within its filesystem
  // of the directory it is relative to (the working directory or a directory
  // descriptor's), which reads the same.
  const bool as_passed = served_by_tracepoint("fexit_vfs_unlink");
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
  ASSERT_EQ(set_topic_mask(DELFILE), 1);
  for (const auto& place : places) {
    const std::string folder = place.from == relative_to::root ? *place.base / "a" : "a";
    const std::string what = place.prefix + " " + from_names[static_cast<int>(place.from)];
    const child_result child = run_child([&] {
      if (place.from == relative_to::cwd && chdir(place.base->path().c_str()) != 0) return 1;
      if (mkdir((*place.base / "a").c_str(), 0755) != 0 || create_file(*place.base / "a/b") != 0) return 1;
      const int dirfd = place.from == relative_to::dirfd ? open(place.base->path().c_str(), O_RDONLY | O_DIRECTORY)
                                                          : AT_FDCWD;
      if (unlinkat(dirfd, (folder + "/b").c_str(), 0) != 0) return 1;
      unlinkat(dirfd, (folder + "/b").c_str(), 0);  // fails before reaching the file system's unlink
      return unlinkat(dirfd, folder.c_str(), AT_REMOVEDIR);
    });
    ASSERT_EQ(WEXITSTATUS(child.status), 0) << what;
    const auto deleted = wait_for_events(named(EVENT_DELFILE, child.pid));
    ASSERT_EQ(deleted.size(), 1u) << what;
    EXPECT_EQ(deleted[0].type, DELFILE);
    EXPECT_EQ(FIELD_TEXT(deleted[0].status), "");
    EXPECT_EQ(FIELD_TEXT(deleted[0].finfo.filename), place.prefix + "/a/b") << what;
    const auto removed = wait_for_events(named(EVENT_DELFOLDER, child.pid));
    ASSERT_EQ(removed.size(), 1u) << what;
    EXPECT_EQ(removed[0].type, DELFILE);
    EXPECT_EQ(FIELD_TEXT(removed[0].finfo.filename), place.prefix + "/a") << what;
    EXPECT_TRUE(events_matching(named(EVENT_CREATEFOLDER, child.pid)).empty()) << "gated off";
  }
}

TEST_F(FileProbes, FailedRmdirIsMarkedFailed) {
  const std::string folder = dir / "full";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(create_file(folder + "/inside"), 0);
  const ebpf_event e = only_record(EVENT_DELFOLDER, [&] { return rmdir(folder.c_str()) == 0 ? 1 : 0; });
  EXPECT_EQ(FIELD_TEXT(e.status), "failed");
}

TEST_F(FileProbes, MkdirReportsTheShortName) {
  const std::string folder = dir / "made";
  const ebpf_event e = only_record(EVENT_CREATEFOLDER, [&] { return mkdir(folder.c_str(), 0755); });
  EXPECT_EQ(e.type, CREATEFILE);
  EXPECT_EQ(FIELD_TEXT(e.status), "");
  EXPECT_EQ(FIELD_TEXT(e.finfo.filename), "made");
  // The permission check happens inside vfs_mkdir.
  const ebpf_event refused = only_record(EVENT_CREATEFOLDER, [&] {
    if (setresuid(65534, 65534, 65534) != 0) return 1;
    return mkdir((dir / "refused").c_str(), 0755) == 0 ? 1 : 0;
  });
  EXPECT_EQ(FIELD_TEXT(refused.status), "failed");
  EXPECT_EQ(FIELD_TEXT(refused.finfo.filename), "refused");
}

}  // namespace
