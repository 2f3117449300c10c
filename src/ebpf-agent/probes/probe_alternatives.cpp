#include "ebpf-agent/probes/probe_alternatives.hpp"

#include "process_ebpf/cred_change_syscalls.h"

#define CRED_CHANGE_PROGRAM_NAMES(call) "creds_" #call "_enter", "creds_" #call "_exit",

// Tables built on first use: the loaders' static probe groups read them while
// statics are being initialised.
std::span<const program_alternatives> process_object_alternatives() {
  static const std::vector<program_alternatives> table = {
      {"handle_bprm_check", {{"handle_bprm_check_tp", "keep_execve_caller_tp", "keep_execveat_caller_tp"}}},
      {"handle_exit", {{"handle_exit_tp"}}},
      {"handle_commit_creds", {{CRED_CHANGE_SYSCALLS(CRED_CHANGE_PROGRAM_NAMES)}}},
      {"handle_getuid", {{"handle_getuid_tp", "handle_geteuid_tp"}}},
      {"handle_getgid", {{"handle_getgid_tp", "handle_getegid_tp"}}},
  };
  return table;
}

std::span<const program_alternatives> program_object_alternatives() {
  static const std::vector<program_alternatives> table = {
      {"handle_dopipe2", {{"handle_pipe2_tp", "handle_pipe_tp"}}},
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
      {"fexit_vfs_write", {{"write_exit_tp", "pwrite64_exit_tp"}}},
      {"fexit_vfs_read", {{"read_exit_tp", "pread64_exit_tp"}}},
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
      {"fentry_vfs_rename", {{"rename_start_tp", "renameat_start_tp", "renameat2_start_tp"}}},
      {"fexit_vfs_rename", {{"rename_exit_tp", "renameat_exit_tp", "renameat2_exit_tp"}}},
      {"fentry_do_symlinkat", {{"symlink_enter_tp", "symlinkat_enter_tp"}}},
      {"fexit_do_symlinkat", {{"symlink_exit_tp", "symlinkat_exit_tp"}}},
      {"fentry_do_linkat", {{"link_enter_tp", "linkat_enter_tp"}}},
      {"fexit_do_linkat", {{"link_exit_tp", "linkat_exit_tp"}}},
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
