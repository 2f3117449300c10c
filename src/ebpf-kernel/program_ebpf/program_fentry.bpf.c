// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Every execve with its arguments and environment, pipe creation, ptrace attach. */
#define VARDEX_FULL_COMMON_INFO 1
#include "vardex_maps.bpf.h"
#include "vardex_self_filter.bpf.h"
#include "vardex_common_info.bpf.h"
#include "vardex_syscall_tp.bpf.h"
#include <bpf/bpf_tracing.h>

/* Layout of the syscalls:sys_enter_execve tracepoint record. */
struct execve_arg {
	__u64 common;
	int syscall_nr;
	const char *filename;
	const char *const *argv;
	const char *const *envp;
};

/*
 * Joins up to MAX_NUM_ARGS user strings with single spaces into a
 * MAX_TEXT_SIZE field, cutting at the field's end. The masks only prove the
 * bounds to the verifier; the values are already in range where they apply.
 */
static __always_inline void join_user_strings(char *dst, const char *const *strings)
{
	__u64 pos = 0;

	for (int i = 0; i < MAX_NUM_ARGS; i++) {
		const char *str = NULL;
		long copied;

		if (bpf_probe_read_user(&str, sizeof(str), &strings[i]) || !str)
			break;
		pos &= MAX_TEXT_SIZE - 1;
		copied = bpf_probe_read_user_str(dst + pos, MAX_TEXT_SIZE - pos, str);
		if (copied < 0)
			break;
		/* Some kernels count an empty string as 0 bytes; its NUL was still copied. */
		if (copied == 0)
			copied = 1;
		pos += copied;
		if (pos >= MAX_TEXT_SIZE)
			break;
		dst[(pos - 1) & (MAX_TEXT_SIZE - 1)] = ' ';
	}
	if (pos > 0)
		dst[(pos - 1) & (MAX_TEXT_SIZE - 1)] = '\0';
}

SEC("tracepoint/syscalls/sys_enter_execve")
int handle_execve_cmd(struct execve_arg *ctx)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	e = reserve_event();
	if (!e)
		return 0;
	get_common_info(e);
	e->type = EXECCMD;
	set_status(e, false);
	set_text(e->event_name, EVENT_EXECVE_CMD);
	bpf_probe_read_user_str(e->process_info.filename, sizeof(e->process_info.filename),
				ctx->filename);
	join_user_strings(e->process_info.argv, ctx->argv);
	join_user_strings(e->process_info.envp, ctx->envp);
	submit_event(e);
	return 0;
}

static __always_inline int emit_pipe_created(int ret)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(CREATEPIPE))
		return 0;
	e = reserve_event();
	if (!e)
		return 0;
	set_status(e, ret != 0);
	e->type = CREATEPIPE;
	get_common_info(e);
	__builtin_memset(e->pipe_name, 0, sizeof(e->pipe_name));
	e->have_pipe = 0;
	set_text(e->event_name, EVENT_CREATEPIPE);
	submit_event(e);
	return 0;
}

static __always_inline int emit_ptrace_attach(int ret)
{
	struct ebpf_event *e = reserve_event();

	if (!e)
		return 0;
	set_status(e, ret != 0);
	e->type = CALLAPI;
	get_common_info(e);
	set_text(e->event_name, EVENT_CALLAPI);
	submit_event(e);
	return 0;
}

SEC("fexit/do_pipe2")
int BPF_PROG(handle_dopipe2, int *fildes, int flags, int ret)
{
	return emit_pipe_created(ret);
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

/*
 * Alternatives for kernels without BPF trampolines: the same records from
 * system-call tracepoints. The loader attaches them only where the program
 * they stand in for cannot load.
 */

/* pipe and pipe2 return what do_pipe2 returned. */
SEC("tp/syscalls/sys_exit_pipe2")
int handle_pipe2_tp(struct syscall_exit_record *ctx)
{
	return emit_pipe_created(ctx->ret);
}

SEC("tp/syscalls/sys_exit_pipe")
int handle_pipe_tp(struct syscall_exit_record *ctx)
{
	return emit_pipe_created(ctx->ret);
}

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
