// Records of opens that failed or created the file.
#include "file_probe_fixture.hpp"

using namespace file_probe_test;

namespace {

// The child opens the file three times, but only the first open creates it. One record is
// expected, with the full path given to open and not just the last name.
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
  EXPECT_EQ(FIELD_TEXT(e.comm), process_comm(getpid()));
  EXPECT_EQ(FIELD_TEXT(e.exe), own_exe());
  EXPECT_EQ(FIELD_TEXT(e.pcomm), process_comm(getppid()));
  EXPECT_EQ(FIELD_TEXT(e.nodename), node_name());
  EXPECT_EQ(e.pns, ns_inode("pid"));
  // The expected record is already here; the pause gives a wrong second one time to arrive before
  // the child's records are counted.
  settle();
  EXPECT_EQ(records_of(child.pid).size(), 1u) << "only the creating open is reported";
}

// The parent directory does not exist, so even the O_CREAT case fails. Append counts as writing
// although the access mode is read-only, and a read-only open counts as a deletion when the
// program is called rm.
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
      // PR_SET_NAME renames the calling thread only, so the name stays within the child and later
      // cases are not affected.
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

}  // namespace
