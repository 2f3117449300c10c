// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Every execve with its arguments and environment. */
#include "program_record.bpf.h"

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
	if (!always_sent_execve_cmd() && is_disable(EXECCMD))
		return 0;
	e = begin_event(EXECCMD, false);
	if (!e)
		return 0;
	get_common_info(e);
	set_text(e->event_name, EVENT_EXECVE_CMD);
	bpf_probe_read_user_str(e->process_info.filename, sizeof(e->process_info.filename),
				ctx->filename);
	join_user_strings(e->process_info.argv, ctx->argv);
	join_user_strings(e->process_info.envp, ctx->envp);
	submit_event(e);
	return 0;
}
