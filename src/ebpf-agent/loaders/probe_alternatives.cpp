/*
 * Lists, per BPF object, the programs that are alternatives to a named one; a name can have
 * several, as handle_getuid has two. Each function returns a span over its own static vector, so
 * the span stays valid after the call.
 */
#include "probe_alternatives.hpp"

#include "process_ebpf/cred_change_syscalls.h"

// Yields two string literals, each with a trailing comma, so expansions can follow one another
// inside an initialiser: setuid gives "creds_setuid_enter", "creds_setuid_exit",.
#define CRED_CHANGE_PROGRAM_NAMES(call) "creds_" #call "_enter", "creds_" #call "_exit",

// Tables built on first use: the loaders' static probe groups read them while
// statics are being initialised.
std::span<const program_alternatives> process_object_alternatives() {
  static const std::vector<program_alternatives> table = {
      {"handle_bprm_check", {{"handle_bprm_check_tp"}}},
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

std::span<const program_alternatives> net_object_alternatives() {
  static const std::vector<program_alternatives> table = {
      {"tcp_v4_rcv", {{"tcp_v4_rcv_tp"}}},
      {"udp_rcv", {{"udp_rcv_tp"}}},
      {"tcp_connect", {{"tcp_connect_enter_tp", "tcp_connect_state_tp", "tcp_connect_exit_tp"}}},
      {"udp_sendmsg", {{"udp_sendmsg_tp"}}},
  };
  return table;
}
