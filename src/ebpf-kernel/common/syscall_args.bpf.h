/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/*
 * System-call tracepoint records, the arguments of the call being traced and
 * the per-thread pairing of an entry with its exit, for the programs that
 * stand in for fentry/fexit on kernels without BPF trampolines.
 */
#ifndef VARDEX_SYSCALL_ARGS_BPF_H
#define VARDEX_SYSCALL_ARGS_BPF_H

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_tracing.h>

/* Layout of every syscalls:sys_exit_* tracepoint record. */
struct syscall_exit_record {
	__u64 common;
	int syscall_nr;
	long ret;
};

/* Layout of every syscalls:sys_enter_* tracepoint record. */
struct syscall_enter_record {
	__u64 common;
	int syscall_nr;
	long args[6];
};

/* The registers user space made the call with; an exit record carries only the result. */
static __always_inline struct pt_regs *syscall_regs(void)
{
	return (struct pt_regs *)bpf_task_pt_regs(bpf_get_current_task_btf());
}

#define SYSCALL_ARG1(regs) PT_REGS_PARM1_CORE_SYSCALL(regs)
#define SYSCALL_ARG2(regs) PT_REGS_PARM2_CORE_SYSCALL(regs)
#define SYSCALL_ARG3(regs) PT_REGS_PARM3_CORE_SYSCALL(regs)
#define SYSCALL_ARG4(regs) PT_REGS_PARM4_CORE_SYSCALL(regs)
#define SYSCALL_ARG5(regs) PT_REGS_PARM5_CORE_SYSCALL(regs)

/* Entries left behind by a thread that never reaches the exit (exec from a
 * secondary thread changes the thread id) are evicted, never leaked. */
#define PER_THREAD_ENTRIES 10240

#define DECLARE_PER_THREAD_MAP(name, value_type)                               \
	struct {                                                               \
		__uint(type, BPF_MAP_TYPE_LRU_HASH);                           \
		__uint(max_entries, PER_THREAD_ENTRIES);                       \
		__type(key, __u64);                                            \
		__type(value, value_type);                                     \
	} name SEC(".maps")

#include "stand_in_names.h"

/* The head of a stand-in program at sys_enter_<call> or sys_exit_<call>, named as stand_in_names.h says. */
#define STAND_IN_AT_ENTRY(call, role) SEC("tp/syscalls/sys_enter_" #call) int STAND_IN_ID(call, role)
#define STAND_IN_AT_EXIT(call, role) SEC("tp/syscalls/sys_exit_" #call) int STAND_IN_ID(call, role)

#endif /* VARDEX_SYSCALL_ARGS_BPF_H */
