// Records of reads and writes.
#include "file_probe_fixture.hpp"

using namespace file_probe_test;

namespace {

// The files are opened without O_CREAT, so the records come from the write and the read
// themselves. They are expected to hold the last name, not the full path.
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
  EXPECT_EQ(written.ret, 5);
  EXPECT_EQ(written.major, major(info.st_dev));
  EXPECT_EQ(written.minor, minor(info.st_dev));
  const ebpf_event read_back = only_record(EVENT_READFILE, [&] {
    char buffer[8];
    const int fd = open(path.c_str(), O_RDONLY);
    // The buffer takes 8 bytes but the file holds 5, so a count of 5 is the full content.
    return read(fd, buffer, sizeof(buffer)) == 5 ? 0 : 1;
  });
  EXPECT_EQ(read_back.type, READFILE);
  EXPECT_EQ(FIELD_TEXT(read_back.status), "");
  EXPECT_EQ(FIELD_TEXT(read_back.finfo.filename), "data");
}

// Fills a small mount twice, with all topics on and with mask 0. The failed write must be reported
// both times.
TEST_F(FileProbes, WriteOnAFullFilesystemIsAlwaysReported) {
  scratch_dir small("/tmp/vardex-file-full", 64 * 1024);
  ASSERT_TRUE(small.mounted());
  struct stat info = {};
  ASSERT_EQ(stat(small.path().c_str(), &info), 0);
  for (int mask : {TOPIC_MASK_ALL, 0}) {
    ASSERT_EQ(set_topic_mask(mask), 1);
    const std::string path = small / ("fill" + std::to_string(mask));
    const child_result child = run_child([&] {
      const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
      const std::vector<char> block(4096, 'x');
      // A partly accepted block returns a positive count and keeps the loop going; it ends at the
      // write that fails.
      while (write(fd, block.data(), block.size()) > 0) {
      }
      return errno == ENOSPC ? 0 : 1;
    });
    ASSERT_EQ(WEXITSTATUS(child.status), 0);
    // Successful writes have a positive ret and are left out, so just the failure is counted.
    const auto found = wait_for_events([&](const ebpf_event& e) { return named(EVENT_WRITEFILE, child.pid)(e) && e.ret < 0; });
    ASSERT_EQ(found.size(), 1u) << "mask " << mask;
    EXPECT_EQ(found[0].ret, -ENOSPC);
    EXPECT_EQ(FIELD_TEXT(found[0].status), "failed");
    EXPECT_EQ(found[0].major, major(info.st_dev));
    EXPECT_EQ(found[0].minor, minor(info.st_dev));
    // Gives the space back, so that the second mask starts on an empty filesystem.
    unlink(path.c_str());
  }
}

}  // namespace
