// Records of extended attributes and ACLs.
#include "file_probe_fixture.hpp"

using namespace file_probe_test;

namespace {

// Sets and removes one attribute through several interfaces. Whichever is used, the set should
// leave one end record and the removal a start and an end, with the attribute and the file named
// in each.
TEST_F(FileProbes, ExtendedAttributesAreNamed) {
  const std::string path = dir / "xattr";
  ASSERT_EQ(create_file(path), 0);
  // Without the at-calls their cases are skipped, as they would only fail with ENOSYS.
  const bool at_calls = kernel_has_xattrat_calls();
  const struct {
    const char* what;
    std::function<int()> set_and_remove;
    bool runs;
  } cases[] = {
      {"by path",
       [&] {
         // The trusted namespace needs CAP_SYS_ADMIN. Without it the child returns 1 and the exit
         // status check stops the test.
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
    const child_result child = run_child(c.set_and_remove);
    ASSERT_EQ(WEXITSTATUS(child.status), 0) << c.what;
    const char* const in_order[] = {EVENT_SETFILEATTR_END, EVENT_REMOVEXATTR_START, EVENT_REMOVEXATTR_END};
    // Waiting for each name in turn makes sure that the three records are in before their order is
    // compared.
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
    // Compares the child's whole list of records, so an extra one fails as well as a swapped pair.
    // The read-only open of the descriptor cases must leave none.
    EXPECT_EQ(arrived, std::vector<std::string>(std::begin(in_order), std::end(in_order))) << c.what;
  }
  // The cases end by removing the attribute, so this removal fails with ENODATA and its end record
  // must say so.
  const ebpf_event missing = only_record(EVENT_REMOVEXATTR_END, [&] {
    return removexattr(path.c_str(), "trusted.vardex") == 0;
  });
  EXPECT_EQ(FIELD_TEXT(missing.status), "failed");
}

// Writes an access ACL and reads it back. The write should appear as an ACL record only, and the
// read should carry the ACL's bytes in old_value with value left empty.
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
    // Different exit codes tell a failed set (1) from a failed or wrong read (2). The ACL is 4
    // bytes of version and five entries of 8, 44 in all, which fits the 64-byte buffer.
    if (setxattr(path.c_str(), "system.posix_acl_access", acl, sizeof(acl), 0) != 0) return 1;
    uint8_t back[64];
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
  // Compared as raw bytes because the ACL contains zero bytes, where a text would end.
  EXPECT_EQ(std::memcmp(got[0].finfo.old_value, acl, sizeof(acl)), 0);
  EXPECT_EQ(FIELD_TEXT(got[0].finfo.value), "");
  // The answer for removexattrat stands for getxattrat too. Without them the test ends here,
  // passed on the checks above.
  if (!kernel_has_xattrat_calls()) return;
  const ebpf_event got_at = only_record(EVENT_GETFILEATTR, [&] {
    uint8_t back[64];
    // getxattrat takes its buffer through this struct: the address as a 64-bit number and the room
    // available.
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

}  // namespace
