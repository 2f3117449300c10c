// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/*
 * Every exec call with the arguments and environment the program got.
 *
 * A successful exec is reported when the new program is in place, from the
 * lists the kernel copied into its memory: no other thread of the caller can
 * change them after the check, and 32-bit and execveat calls arrive the same
 * way. The call's entry keeps the caller's name and executable for the header
 * and its arguments, which only a failed call reads back from the caller.
 */
#include "program_record.bpf.h"
#include "program_lists.bpf.h"

/* Layout of the syscalls:sys_enter_execve tracepoint record. */
struct execve_arg {
	__u64 common;
	int syscall_nr;
	const char *filename;
	const char *const *argv;
	const char *const *envp;
};

/* Layout of the syscalls:sys_enter_execveat tracepoint record. */
struct execveat_arg {
	__u64 common;
	int syscall_nr;
	long fd;
	const char *filename;
	const char *const *argv;
	const char *const *envp;
	long flags;
};

#define VARDEX_AT_EMPTY_PATH 0x1000

struct exec_call {
	const char *filename;
	const char *const *argv;
	const char *const *envp;
	long fd; /* >= 0: the program is named by this descriptor alone */
	char comm[COMM_SIZE];
	struct exe_path exe;
};

/* Keyed by the calling thread, which the exec tracepoint names even after a
 * secondary thread's exec has taken the leader's id. */
DECLARE_PER_THREAD_MAP(exec_calls, struct exec_call);

static __always_inline int keep_exec_call(const char *filename, long fd, const char *const *argv,
					  const char *const *envp)
{
	__u64 thread = bpf_get_current_pid_tgid();
	struct exec_call call = {.filename = filename, .argv = argv, .envp = envp, .fd = fd};

	RETURN_ZERO_IF_OURSELF;
	bpf_get_current_comm(call.comm, sizeof(call.comm));
	vardex_exe_path(&call.exe);
	bpf_map_update_elem(&exec_calls, &thread, &call, BPF_ANY);
	return 0;
}

/*
 * A cleared execve_cmd record with the header; the caller's name and
 * executable when kept. The new program's path is built only when there is no
 * caller's: each exec opens its file anew, so it is never in the path cache.
 */
static __always_inline struct ebpf_event *begin_execve_cmd(const struct exec_call *call)
{
	struct ebpf_event *e = begin_event(EXECCMD, false);

	if (!e)
		return NULL;
	if (call) {
		get_task_info(e);
		__builtin_memcpy(e->comm, call->comm, sizeof(e->comm));
		__builtin_memcpy(e->exe, call->exe.text, sizeof(e->exe));
	} else {
		get_common_info(e);
	}
	set_text(e->event_name, EVENT_EXECVE_CMD);
	return e;
}

SEC("raw_tp/sched_process_exec")
int BPF_PROG(handle_execve_cmd_exec, struct task_struct *task, pid_t old_pid, struct linux_binprm *bprm)
{
	__u64 thread = (bpf_get_current_pid_tgid() & ~0xffffffffULL) | (__u32)old_pid;
	struct exec_call *call = bpf_map_lookup_elem(&exec_calls, &thread);
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (!always_sent_execve_cmd() && is_disable(EXECCMD))
		goto done;
	e = begin_execve_cmd(call);
	if (!e)
		goto done;
	/* The kernel's copy of the name: /dev/fd/N for a program named by descriptor. */
	bpf_probe_read_kernel_str(e->process_info.filename, sizeof(e->process_info.filename),
				  BPF_CORE_READ(bprm, filename));
	keep_program_lists(e, task);
	submit_event(e);
done:
	if (call)
		bpf_map_delete_elem(&exec_calls, &thread);
	return 0;
}

/*
 * Copies up to MAX_NUM_ARGS user strings, each with its NUL, into a
 * MAX_TEXT_SIZE field; returns the bytes copied and sets `cut` in cut_texts
 * when strings were left out or the last one was shortened. The masks only
 * prove the bounds to the verifier.
 */
static __always_inline __u32 copy_user_list(char *dst, const char *const *strings, __u32 cut, __u32 *cut_texts)
{
	const char *str = NULL;
	__u64 pos = 0;
	int i;

	for (i = 0; i < MAX_NUM_ARGS; i++) {
		long copied;

		if (bpf_probe_read_user(&str, sizeof(str), &strings[i]) || !str)
			return pos;
		pos &= MAX_TEXT_SIZE - 1;
		copied = bpf_probe_read_user_str(dst + pos, MAX_TEXT_SIZE - pos, str);
		if (copied < 0)
			return pos;
		/* Some kernels count an empty string as 0 bytes; its NUL was still copied. */
		pos += copied ?: 1;
		if (pos >= MAX_TEXT_SIZE) {
			*cut_texts |= cut;
			return MAX_TEXT_SIZE;
		}
	}
	if (bpf_probe_read_user(&str, sizeof(str), &strings[i]) == 0 && str)
		*cut_texts |= cut;
	return pos;
}

/* A failed call runs no program: its lists are read back from the caller. */
static __always_inline int report_failed_exec(long ret)
{
	__u64 thread = bpf_get_current_pid_tgid();
	struct exec_call *call = bpf_map_lookup_elem(&exec_calls, &thread);
	struct ebpf_event *e;
	__u32 argv, envp;

	if (!call)
		return 0;
	if (ret >= 0 || (!always_sent_execve_cmd() && is_disable(EXECCMD)))
		goto done;
	e = begin_execve_cmd(call);
	if (!e)
		goto done;
	if (call->fd >= 0) {
		__u64 number = call->fd;

		bpf_snprintf(e->process_info.filename, sizeof(e->process_info.filename), "/dev/fd/%d", &number,
			     sizeof(number));
	} else {
		bpf_probe_read_user_str(e->process_info.filename, sizeof(e->process_info.filename), call->filename);
	}
	argv = copy_user_list(e->process_info.argv, call->argv, VARDEX_CUT_ARGV, &e->process_info.cut_texts);
	envp = copy_user_list(e->process_info.envp, call->envp, VARDEX_CUT_ENVP, &e->process_info.cut_texts);
	keep_raw_lists(e, argv, envp);
	submit_event(e);
done:
	bpf_map_delete_elem(&exec_calls, &thread);
	return 0;
}

SEC("tracepoint/syscalls/sys_enter_execve")
int handle_execve_cmd(struct execve_arg *ctx)
{
	return keep_exec_call(ctx->filename, -1, ctx->argv, ctx->envp);
}

SEC("tracepoint/syscalls/sys_enter_execveat")
int handle_execveat_cmd(struct execveat_arg *ctx)
{
	char first = 1;

	if (ctx->flags & VARDEX_AT_EMPTY_PATH)
		bpf_probe_read_user(&first, sizeof(first), ctx->filename);
	return keep_exec_call(ctx->filename, first ? -1 : ctx->fd, ctx->argv, ctx->envp);
}

SEC("tracepoint/syscalls/sys_exit_execve")
int handle_execve_cmd_failed(struct syscall_exit_record *ctx)
{
	return report_failed_exec(ctx->ret);
}

SEC("tracepoint/syscalls/sys_exit_execveat")
int handle_execveat_cmd_failed(struct syscall_exit_record *ctx)
{
	return report_failed_exec(ctx->ret);
}
