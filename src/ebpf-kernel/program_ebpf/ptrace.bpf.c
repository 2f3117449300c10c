// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* ptrace attaches. */
#include "program_record.bpf.h"

static __always_inline int emit_ptrace_attach(int ret)
{
	struct ebpf_event *e = begin_event(CALLAPI, ret != 0);

	if (!e)
		return 0;
	get_common_info(e);
	set_text(e->event_name, EVENT_CALLAPI);
	submit_event(e);
	return 0;
}

SEC("fexit/ptrace_attach")
int BPF_PROG(handle_ptrace_attach, struct task_struct *task, long request, unsigned long addr,
	     unsigned long flags, int ret)
{
	RETURN_ZERO_IF_OURSELF;
	if (is_disable(CALLAPI))
		return 0;
	return emit_ptrace_attach(ret);
}

/* Stand-ins on kernels without BPF trampolines: the same records from tracepoints. */

/* Layout of the syscalls:sys_enter_ptrace tracepoint record. */
struct ptrace_enter_record {
	__u64 common;
	int syscall_nr;
	long request;
	long pid;
	unsigned long addr;
	unsigned long data;
};

#define PTRACE_ATTACH 16
#define PTRACE_SEIZE 0x4206
#define ESRCH 3

/* Threads inside a ptrace call that asked to attach. */
DECLARE_PER_THREAD_MAP(ptrace_attach_in_flight, __u8);

SEC("tp/syscalls/sys_enter_ptrace")
int handle_ptrace_enter_tp(struct ptrace_enter_record *ctx)
{
	__u64 thread = bpf_get_current_pid_tgid();
	__u8 attaching = 1;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(CALLAPI))
		return 0;
	if (ctx->request != PTRACE_ATTACH && ctx->request != PTRACE_SEIZE)
		return 0;
	bpf_map_update_elem(&ptrace_attach_in_flight, &thread, &attaching, BPF_ANY);
	return 0;
}

/* ESRCH comes from the target look-up before ptrace_attach: no attach was tried. */
SEC("tp/syscalls/sys_exit_ptrace")
int handle_ptrace_exit_tp(struct syscall_exit_record *ctx)
{
	__u64 thread = bpf_get_current_pid_tgid();

	if (!bpf_map_lookup_elem(&ptrace_attach_in_flight, &thread))
		return 0;
	bpf_map_delete_elem(&ptrace_attach_in_flight, &thread);
	if (ctx->ret == -ESRCH)
		return 0;
	return emit_ptrace_attach(ctx->ret);
}
