// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Symbolic links made. */
#include "file_record.bpf.h"
#include "file_ebpf/file_programs.h"
#include "link_names.bpf.h"

// Reports the making of a symbolic link at the call's exit, under the new name kept at its entry.
// The entry program therefore has to run before the exit program of the same call, on either
// route.
SEC("fentry/do_symlinkat")
int BPF_PROG(fentry_do_symlinkat, struct filename *from, int newdfd, struct filename *to)
{
	return keep_link_name(BPF_CORE_READ(to, name), false, CREATEFILE);
}

SEC("fexit/do_symlinkat")
int BPF_PROG(fexit_do_symlinkat, struct filename *from, int newdfd, struct filename *to, int ret)
{
	return report_link_or_node(false, true, 0, ret);
}

/* Stand-ins on kernels without BPF trampolines: the same records from system-call tracepoints. */

SEC("tp/syscalls/sys_enter_symlink")
int symlink_enter_tp(struct syscall_enter_record *ctx)
{
	// The arguments count from 0: the first is the link's target, the second the new name, which
	// is the one kept.
	return keep_name_pointer(ctx->args[1], CREATEFILE);
}

SEC("tp/syscalls/sys_enter_symlinkat")
int symlinkat_enter_tp(struct syscall_enter_record *ctx)
{
	return keep_name_pointer(ctx->args[2], CREATEFILE);
}

// A symbolic link is made without a mode argument, so 0 goes where the mknod programs pass theirs.
#define SYMLINK_EXIT_PROGRAM(call)                                             \
	STAND_IN_AT_EXIT(call, exit)(struct syscall_exit_record *ctx)          \
	{                                                                      \
		return report_link_or_node_by_path(false, true, 0, ctx->ret);  \
	}

SYMLINK_CALLS(SYMLINK_EXIT_PROGRAM)

