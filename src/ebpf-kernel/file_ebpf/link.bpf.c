// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Hard links made. */
#include "file_record.bpf.h"
#include "file_ebpf/file_programs.h"
#include "link_names.bpf.h"

SEC("fentry/do_linkat")
int BPF_PROG(fentry_do_linkat, int olddfd, struct filename *old, int newdfd, struct filename *new)
{
	// The struct filename holds a kernel copy of the name, hence false for from_user.
	return keep_link_name(BPF_CORE_READ(new, name), false, CREATEFILE);
}

SEC("fexit/do_linkat")
int BPF_PROG(fexit_do_linkat, int olddfd, struct filename *old, int newdfd, struct filename *new,
	     int flags, int ret)
{
	// Neither node nor soft selects the hard link branch of emit_link, where the mode of 0 goes
	// unused.
	return report_link_or_node(false, false, 0, ret);
}

/* Stand-ins on kernels without BPF trampolines: the same records from system-call tracepoints. */

SEC("tp/syscalls/sys_enter_link")
int link_enter_tp(struct syscall_enter_record *ctx)
{
	// The new name is the second argument of link.
	return keep_name_pointer(ctx->args[1], CREATEFILE);
}

SEC("tp/syscalls/sys_enter_linkat")
int linkat_enter_tp(struct syscall_enter_record *ctx)
{
	// linkat puts a directory descriptor before each path, which moves the new name to index 3.
	return keep_name_pointer(ctx->args[3], CREATEFILE);
}

// Each exit takes the pointer its thread kept at the entry, so a call without one reports nothing.
#define LINK_EXIT_PROGRAM(call)                                                \
	STAND_IN_AT_EXIT(call, exit)(struct syscall_exit_record *ctx)          \
	{                                                                      \
		return report_link_or_node_by_path(false, false, 0, ctx->ret); \
	}

LINK_CALLS(LINK_EXIT_PROGRAM)

