#include "ebpf-agent/probes/probe_alternatives.hpp"

#include "file_ebpf/file_programs.h"
#include "process_ebpf/process_programs.h"
#include "program_ebpf/program_programs.h"

// The names of programs the objects generate from lists of system calls.
#define PROGRAM_NAME(id) PROGRAM_NAME_TEXT(id)
#define PROGRAM_NAME_TEXT(id) #id
#define CRED_CHANGE_NAMES(call) PROGRAM_NAME(CRED_CHANGE_ENTRY(call)), PROGRAM_NAME(CRED_CHANGE_EXIT(call)),
#define EXEC_CALLER_NAME(call) PROGRAM_NAME(EXEC_CALLER_STAND_IN(call)),
#define ID_QUERY_NAME(call) PROGRAM_NAME(ID_QUERY_STAND_IN(call)),
#define PIPE_NAME(call) PROGRAM_NAME(PIPE_STAND_IN(call)),
#define START_NAME(call) STAND_IN_NAME(call, start),
#define EXIT_NAME(call) STAND_IN_NAME(call, exit),

namespace vardex::agent::probes {

// Tables built on first use, by the loader of each object.
std::span<const program_alternatives> process_object_alternatives() {
  static const std::vector<program_alternatives> table = {
      {"handle_bprm_check", {{"handle_bprm_check_tp", EXEC_CALLS(EXEC_CALLER_NAME)}}},
      {"handle_exit", {{"handle_exit_tp"}}},
      {"handle_commit_creds", {{CRED_CHANGE_CALLS(CRED_CHANGE_NAMES)}}},
      {"handle_getuid", {{UID_QUERY_CALLS(ID_QUERY_NAME)}}},
      {"handle_getgid", {{GID_QUERY_CALLS(ID_QUERY_NAME)}}},
  };
  return table;
}

std::span<const program_alternatives> program_object_alternatives() {
  static const std::vector<program_alternatives> table = {
      {"handle_dopipe2", {{PIPE_CALLS(PIPE_NAME)}}},
      {"handle_ptrace_attach", {{"handle_ptrace_enter_tp", "handle_ptrace_exit_tp"}}},
  };
  return table;
}

// Programs named after the system call whose tracepoint they take: _enter_tp
// and _exit_tp at its entry and exit, _start_tp at its exit too, attached
// before the _exit_tp program so that a start record precedes its end. Two
// programs on one tracepoint otherwise split its calls between two primaries.
std::span<const program_alternatives> file_object_alternatives() {
  static const std::vector<program_alternatives> table = {
      {"do_filp_open_exit",
       {{"open_exit_tp", "openat_exit_tp", "openat2_exit_tp", "creat_exit_tp"}},
       {"openat2_exit_tp"}},
      {"fexit_vfs_write", {{WRITE_CALLS(EXIT_NAME)}}},
      {"fexit_vfs_read", {{READ_CALLS(EXIT_NAME)}}},
      {"fexit_vfs_unlink", {{"unlink_exit_tp", "unlinkat_exit_tp"}}},
      {"fexit_vfs_rmdir", {{"rmdir_exit_tp", "unlinkat_rmdir_exit_tp"}}},
      {"fexit_vfs_mkdir", {{"mkdir_exit_tp", "mkdirat_exit_tp"}}},
      {"fentry_vfs_utimes",
       {{"utimensat_enter_tp", "futimesat_enter_tp", "utimensat_start_tp", "futimesat_start_tp", "utimes_start_tp",
         "utime_start_tp"}}},
      {"fexit_vfs_utimes", {{"utimensat_exit_tp", "futimesat_exit_tp", "utimes_exit_tp", "utime_exit_tp"}}},
      {"fentry_chmod_common",
       {{"fchmod_enter_tp", "fchmodat2_enter_tp", "chmod_start_tp", "fchmodat_start_tp", "fchmodat2_start_tp"}},
       {"fchmodat2_enter_tp", "fchmodat2_start_tp"}},
      {"fexit_chmod_common",
       {{"chmod_exit_tp", "fchmod_exit_tp", "fchmodat_exit_tp", "fchmodat2_exit_tp"}},
       {"fchmodat2_exit_tp"}},
      {"fentry_chown_common",
       {{"fchown_enter_tp", "fchownat_enter_tp", "chown_start_tp", "lchown_start_tp", "fchownat_start_tp"}}},
      {"fexit_chown_common", {{"chown_exit_tp", "lchown_exit_tp", "fchown_exit_tp", "fchownat_exit_tp"}}},
      {"fexit__vfs_setxattr",
       {{"setxattr_exit_tp", "lsetxattr_exit_tp", "fsetxattr_exit_tp", "setxattrat_exit_tp"}},
       {"setxattrat_exit_tp"}},
      {"fexit_do_set_acl",
       {{"setxattr_acl_exit_tp", "lsetxattr_acl_exit_tp", "fsetxattr_acl_exit_tp", "setxattrat_acl_exit_tp"}},
       {"setxattrat_acl_exit_tp"}},
      {"fexit_do_get_acl",
       {{"getxattr_acl_exit_tp", "lgetxattr_acl_exit_tp", "fgetxattr_acl_exit_tp", "getxattrat_acl_exit_tp"}},
       {"getxattrat_acl_exit_tp"}},
      {"fentry__vfs_removexattr_locked",
       {{"removexattr_start_tp", "lremovexattr_start_tp", "fremovexattr_start_tp", "removexattrat_start_tp"}},
       {"removexattrat_start_tp"}},
      {"fexit__vfs_removexattr_locked",
       {{"removexattr_exit_tp", "lremovexattr_exit_tp", "fremovexattr_exit_tp", "removexattrat_exit_tp"}},
       {"removexattrat_exit_tp"}},
      {"fentry_vfs_rename", {{"rename_start_tp", RENAMEAT_CALLS(START_NAME)}}},
      {"fexit_vfs_rename", {{"rename_exit_tp", RENAMEAT_CALLS(EXIT_NAME)}}},
      {"fentry_do_symlinkat", {{"symlink_enter_tp", "symlinkat_enter_tp"}}},
      {"fexit_do_symlinkat", {{SYMLINK_CALLS(EXIT_NAME)}}},
      {"fentry_do_linkat", {{"link_enter_tp", "linkat_enter_tp"}}},
      {"fexit_do_linkat", {{LINK_CALLS(EXIT_NAME)}}},
      {"fentry_do_mknodat", {{"mknod_enter_tp", "mknodat_enter_tp"}}},
      {"fexit_do_mknodat", {{"mknod_exit_tp", "mknodat_exit_tp"}}},
  };
  return table;
}

std::span<const program_alternatives> net_object_alternatives() {
  static const std::vector<program_alternatives> table = {
      {"tcp_v4_rcv", {{"tcp_v4_rcv_tp"}}},
      {"udp_rcv", {{"udp_rcv_tp"}}},
      {"tcp_connect", {{"tcp_connect_enter_tp", "tcp_connect_state_tp", "tcp_connect_exit_tp"}}},
      {"udp_sendmsg", {{"udp_sendmsg_tp"}}},
  };
  return table;
}

}  // namespace vardex::agent::probes
