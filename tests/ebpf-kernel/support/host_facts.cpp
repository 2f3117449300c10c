/*
 * Reads what the system says about this process and machine, from /proc and uname, and compares an
 * event's header with it. The checks use EXPECT, so one wrong field does not hide the others.
 */
#include "host_facts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace probe_test {

// stat follows the link, so the inode is that of the namespace itself. A failed stat leaves the
// zeroed struct and gives 0.
uint64_t ns_inode(const char* name) {
  struct stat info = {};
  stat((std::string("/proc/self/ns/") + name).c_str(), &info);
  return info.st_ino;
}

// The process must still exist when this is called; otherwise the file does not open and the name
// is empty.
std::string process_comm(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
  std::string comm;
  std::getline(file, comm);
  return comm;
}

std::string node_name() {
  utsname names = {};
  uname(&names);
  return names.nodename;
}

std::string own_exe() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

std::string real_path(const char* path) { return std::filesystem::canonical(path).string(); }

std::string text_of(const char* field, size_t width) {
  return std::string(field, strnlen(field, width));
}

// The session and namespaces are read from the calling process, so the task must share them with
// the test. pcomm is compared with the name of the parent's parent, which the caller looks up
// while that process exists.
void expect_common_header(const ebpf_event& event, pid_t pid, pid_t parent, const std::string& grandparent_comm,
                          const std::string& exe) {
  EXPECT_EQ(event.pid, static_cast<uint32_t>(pid));
  EXPECT_EQ(event.tgid, event.pid);
  EXPECT_EQ(event.tid, event.pid);  // every task here is its process's only thread
  EXPECT_EQ(event.pgid, event.pid);
  EXPECT_EQ(event.ppid, static_cast<uint32_t>(parent));
  EXPECT_EQ(FIELD_TEXT(event.exe), exe);
  EXPECT_EQ(FIELD_TEXT(event.pcomm), grandparent_comm);
  EXPECT_EQ(event.sid, static_cast<uint32_t>(getsid(0)));
  EXPECT_EQ(FIELD_TEXT(event.nodename), node_name());
  EXPECT_EQ(event.pns, ns_inode("pid"));
  EXPECT_EQ(event.root_pns, ns_inode("pid"));  // tests run in the initial pid namespace
  // The exact time cannot be known here, so the check only asks that one was recorded.
  EXPECT_GT(event.timestamp, 0u);
  EXPECT_EQ(event.process_info.mnt_ns, ns_inode("mnt"));
  EXPECT_EQ(event.process_info.ipc_ns, ns_inode("ipc"));
  EXPECT_EQ(event.process_info.uts_ns, ns_inode("uts"));
  EXPECT_EQ(event.process_info.cgroup_ns, ns_inode("cgroup"));
  EXPECT_EQ(event.process_info.time_ns, ns_inode("time"));
  EXPECT_EQ(event.process_info.user_ns, ns_inode("user"));
}

}  // namespace probe_test
