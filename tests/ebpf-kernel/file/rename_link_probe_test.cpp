// Records of renames, links and device nodes.
#include "file_probe_fixture.hpp"

using namespace file_probe_test;

namespace {

// The call gets full paths, while the start record is expected to hold last names: the new one in
// value, the old one in old_value and, as the move is still to come, in filename.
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

TEST_F(FileProbes, LinksAndNodesCarryThePathAsPassed) {
  ASSERT_EQ(create_file(dir / "target"), 0);
  // Children inherit the working directory, so their relative names land in the scratch directory.
  // The chdir at the end of the test leaves it again.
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
    // The FIFO repeats its name in pipe_name and sets have_pipe.
    if (c.type == CREATEPIPE) {
      EXPECT_EQ(e.have_pipe, 1);
      EXPECT_EQ(FIELD_TEXT(e.pipe_name), c.path);
    }
  }
  // "soft" exists since the first case, so this symlink fails with EEXIST, and the attempt is
  // still recorded. The comparison makes the child return 0 for that failure.
  const ebpf_event again = only_record(EVENT_CREATESOFTLINK, [] { return symlink("target", "soft") == 0; });
  EXPECT_EQ(FIELD_TEXT(again.status), "failed");
  ASSERT_EQ(chdir("/"), 0);
}

}  // namespace
