// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Every execve and execveat (fexecve included) with its arguments and environment. */
#include "program_record.bpf.h"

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

/* The record of one exec call; `fd` >= 0 names the program by descriptor alone (an empty
 * path with AT_EMPTY_PATH), which the kernel calls /dev/fd/<fd>. */
static __always_inline int emit_execve_cmd(const char *filename, long fd, const char *const *argv,
					   const char *const *envp)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (!always_sent_execve_cmd() && is_disable(EXECCMD))
		return 0;
	e = begin_event(EXECCMD, false);
	if (!e)
		return 0;
	get_common_info(e);
	set_text(e->event_name, EVENT_EXECVE_CMD);
	if (fd >= 0) {
		__u64 number = fd;

		bpf_snprintf(e->process_info.filename, sizeof(e->process_info.filename), "/dev/fd/%d", &number,
			     sizeof(number));
	} else {
		bpf_probe_read_user_str(e->process_info.filename, sizeof(e->process_info.filename), filename);
	}
	join_user_strings(e->process_info.argv, argv);
	join_user_strings(e->process_info.envp, envp);
	submit_event(e);
	return 0;
}

SEC("tracepoint/syscalls/sys_enter_execve")
int handle_execve_cmd(struct execve_arg *ctx)
{
	return emit_execve_cmd(ctx->filename, -1, ctx->argv, ctx->envp);
}

SEC("tracepoint/syscalls/sys_enter_execveat")
int handle_execveat_cmd(struct execveat_arg *ctx)
{
	char first = 1;

	if (ctx->flags & VARDEX_AT_EMPTY_PATH)
		bpf_probe_read_user(&first, sizeof(first), ctx->filename);
	return emit_execve_cmd(ctx->filename, first ? -1 : ctx->fd, ctx->argv, ctx->envp);
}
