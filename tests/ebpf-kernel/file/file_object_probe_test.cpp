// What holds for every operation of the file object: calls that never reach the
// file system, the topic mask, records that carry nothing of earlier ones, the
// agent's own operations, and the loader's choices.
#include "ebpf-agent/probes/probe_alternatives.hpp"
#include "file_probe_fixture.hpp"

using namespace file_probe_test;

namespace {

// The kernel functions are never reached when the path does not resolve or the
// name already exists: nothing is reported, by either route.
TEST_F(FileProbes, CallsThatNeverReachTheFileSystemReportNothing) {
  const std::string missing = dir / "missing";
  // mkdir needs a name that is already taken in order to fail; the other path calls use one that
  // does not exist.
  const std::string existing = dir / "existing";
  ASSERT_EQ(mkdir(existing.c_str(), 0755), 0);
  const child_result child = run_child([&] {
    const timespec times[2] = {{1, 0}, {2, 0}};
    // The chain stops at the first call that unexpectedly succeeds, and the child then exits with
    // 1. The last call uses a descriptor number that is not open, so it fails without any path
    // lookup.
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
  // No record is expected that could be waited for, so the test settles before it judges that
  // there are none.
  settle();
  for (const ebpf_event& e : records_of(child.pid))
    ADD_FAILURE() << FIELD_TEXT(e.event_name) << " " << FIELD_TEXT(e.finfo.name) << " " << FIELD_TEXT(e.finfo.filename);
}

// The child creates, writes, reads, makes a folder and a link, and changes the mode, while only
// the attribute topic is selected. The mode change alone may leave records.
TEST_F(FileProbes, AttributeMaskSelectsOnlyAttributeEvents) {
  ASSERT_EQ(set_topic_mask(SETFILEATTR), 1);
  const std::string path = dir / "gated";
  const child_result child = run_child([&] {
    if (create_file(path) != 0) return 1;
    const int fd = open(path.c_str(), O_RDWR);
    char buffer[4];
    if (write(fd, "x", 1) != 1 || pread(fd, buffer, 1, 0) != 1) return 1;
    close(fd);
    if (mkdir((path + ".d").c_str(), 0755) != 0 || symlink("gated", (path + ".l").c_str()) != 0) return 1;
    return chmod(path.c_str(), 0600);
  });
  ASSERT_EQ(WEXITSTATUS(child.status), 0);
  // The mode change is the child's last step. Its record proves that the probes were at work, so
  // the absence of other types means that the mask held them back.
  ASSERT_EQ(wait_for_events(marked("chmod", child.pid)).size(), 1u);
  settle();
  for (const ebpf_event& e : records_of(child.pid)) EXPECT_EQ(e.type, SETFILEATTR) << FIELD_TEXT(e.event_name);

  // With an empty mask even the mode change, which was reported a moment ago, has to stay silent.
  ASSERT_EQ(set_topic_mask(0), 1);
  const child_result silent = run_child([&] {
    // Each call returns 0 on success, so `||` goes on to the next one and the child exits with 0
    // only if all three worked.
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
  // The marker's 12 characters and 200 more make 212; with the digit and the "r" added below, the
  // name reaches 214 and stays within the 255 bytes Linux allows for a file name.
  const std::string long_name = marker + std::string(200, 's');
  const std::vector<int> cpus = usable_cpus();
  ASSERT_FALSE(cpus.empty());
  // The rounds are shared out among the CPUs. With 4 of them, 8388608 / 7000 gives 1198, a quarter
  // of that is 299, and adding one gives 300. The extra round makes up for rounding down and keeps
  // the count above zero on machines with very many CPUs.
  const int storms_per_cpu = static_cast<int>((8u << 20) / (7 * 1000) / cpus.size()) + 1;
  const std::string plain = dir / "plain";
  ASSERT_EQ(create_file(plain), 0);
  for (int cpu : cpus) {
    // A forked child inherits the CPU affinity, so pinning the test first puts both the storm and
    // the plain operations after it on the same CPU.
    cpu_pin pin(cpu);
    ASSERT_TRUE(pin.pinned()) << cpu;
    const child_result storm = run_child([&] {
      if (chdir(dir.path().c_str()) != 0) return 1;
      for (int i = 0; i < storms_per_cpu; ++i) {
        // Ten names are used in turn. Each is free again when its turn comes, because the round
        // ends by unlinking the renamed file.
        const std::string name = long_name + std::to_string(i % 10);
        const std::string renamed = name + "r";
        const int fd = open(name.c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0 || write(fd, "storm", 5) != 5 || close(fd) != 0) return 1;
        // These owner numbers are easy to recognise if they turn up in a later record, and the
        // null times set the current time, which is not zero either.
        if (chown(name.c_str(), 12345, 12346) != 0 || utimes(name.c_str(), nullptr) != 0) return 1;
        if (rename(name.c_str(), renamed.c_str()) != 0) return 1;
        // The result is left unchecked, as a file system may refuse user attributes; the rest of
        // the storm does not depend on it. The 100 bytes of the value begin with the marker.
        setxattr(renamed.c_str(), ("user." + long_name).c_str(), long_name.data(), 100, 0);
        if (unlink(renamed.c_str()) != 0) return 1;
      }
      return 0;
    });
    ASSERT_EQ(WEXITSTATUS(storm.status), 0) << cpu;
    // The name contains "storm" but not the full marker "storm-bytes-", so it cannot set off the
    // byte search below.
    const std::string fifo = "fifo-after-storm" + std::to_string(cpu);
    const child_result child = run_child([&] {
      // Ownership goes to 0 and 0, so the chown record's own values are zero too and one set of
      // checks fits both records.
      return chdir(dir.path().c_str()) || chown(plain.c_str(), 0, 0) || mkfifo(fifo.c_str(), 0600);
    });
    ASSERT_EQ(WEXITSTATUS(child.status), 0) << cpu;
    const auto owner = wait_for_events(marked("chown", child.pid));
    const auto pipe = wait_for_events(named(EVENT_CREATEPIPE_MKNOD, child.pid));
    ASSERT_EQ(owner.size(), 1u) << cpu;
    ASSERT_EQ(pipe.size(), 1u) << cpu;
    for (const ebpf_event& e : {owner[0], pipe[0]}) {
      const std::string what = FIELD_TEXT(e.event_name) + " on CPU " + std::to_string(cpu);
      // The search covers the record's bytes and not only its text up to the NUL, so remains
      // behind a short string are found as well.
      EXPECT_FALSE(holds_bytes(e, marker)) << what;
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
    const std::string owner_line = vardex::agent::render::render_attr_change(owner[0], std::time(nullptr)).text;
    EXPECT_EQ(owner_line.find(marker), std::string::npos) << owner_line;
    // Both the old and the new value would be printed under a label ending this way, so one search
    // rules out either.
    EXPECT_EQ(owner_line.find("_value:"), std::string::npos) << owner_line;
    EXPECT_TRUE(owner_line.ends_with(" filename:plain name:chown")) << owner_line;
    const std::string pipe_line = vardex::agent::render::render_pipe(pipe[0], std::time(nullptr)).text;
    EXPECT_EQ(pipe_line.find(marker), std::string::npos) << pipe_line;
    EXPECT_TRUE(pipe_line.ends_with(" pipe_name:" + fifo)) << pipe_line;
  }
}

// The test process creates and deletes a file itself, then a child creates another. The child's
// record shows that creations are being reported, which gives the empty result for the test's own
// pid its meaning.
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
    // The captures are declared before the loader and so are destroyed after it, which keeps both
    // streams captured for as long as it exists.
    captured_output out(1);
    captured_output err(2);
    running_loader loader(vardex::agent::probes::file_probes);
    if (wait_for_loaded_object()) {
      // The wait is bounded: if the start line has not appeared after 20 seconds the loop ends,
      // and the assertion further down fails with the loader's error text.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (out.text().find("StartFileBPFProg\n") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The loader is finished before the texts are taken, so its last messages are included. They
    // are copied out because the captures end with this block.
    result = loader.finish();
    out_text = out.text();
    err_text = err.text();
  }
  EXPECT_EQ(result, 0);
  ASSERT_NE(out_text.find("StartFileBPFProg\n"), std::string::npos) << err_text;
  for (const auto& listed : vardex::agent::probes::file_object_alternatives()) {
    const char* program = listed.primary;
    // The programs actually serving decide which message is due: none means "not loaded", the
    // primary in first place means "loads at", anything else means "replaced by". Only the second
    // is expected on standard output, the other two on standard error.
    const std::vector<std::string> serving = serving_programs("file", program);
    const std::string prefix = std::string("file: ") + program;
    if (serving.empty()) {
      // The line break belongs to the expected text, so the reason has to match up to its end and
      // not merely begin alike.
      EXPECT_NE(err_text.find(prefix + " not loaded: " + unsupported_reason("file", program) + "\n"), std::string::npos)
          << program;
    } else if (serving.front() == program) {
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
