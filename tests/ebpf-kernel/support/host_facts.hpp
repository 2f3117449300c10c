// What a record's header should say about this machine and this test process.
#pragma once

#include "ebpf_types.h"

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace probe_test {

uint64_t ns_inode(const char* name);         // /proc/self/ns/<name>
std::string process_comm(pid_t pid);         // /proc/<pid>/comm without the newline
std::string node_name();
std::string own_exe();                       // this test program's executable, links resolved
std::string real_path(const char* path);     // `path` with every link resolved
std::string text_of(const char* field, size_t width);  // up to the first NUL, bounded

#define FIELD_TEXT(field) probe_test::text_of((field), sizeof(field))

// Checks the header fields every record carries for a task of this machine running `exe`
// (empty for no executable). The grandparent is the parent of `parent`.
void expect_common_header(const ebpf_event& event, pid_t pid, pid_t parent, const std::string& grandparent_comm,
                          const std::string& exe);

}  // namespace probe_test
