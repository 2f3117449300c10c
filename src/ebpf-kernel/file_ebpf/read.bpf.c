// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Reads. */
#include "file_record.bpf.h"
#include "file_ebpf/file_programs.h"

static __always_inline int emit_read(struct file *file, ssize_t ret)
{
	struct ebpf_event *e = begin_event(READFILE, ret < 0);

	if (!e)
		return 0;
	set_text(e->event_name, EVENT_READFILE);
	read_entry_name(e->finfo.filename, BPF_CORE_READ(file, f_path.dentry));
	finish_event(e);
	return 0;
}

SEC("fexit/vfs_read")
int BPF_PROG(fexit_vfs_read, struct file *file, char *buf, size_t count, loff_t *pos, ssize_t ret)
{
	if (is_disable(READFILE))
		return 0;
	RETURN_ZERO_IF_OURSELF;
	return emit_read(file, ret);
}

/* Stand-ins on kernels without BPF trampolines: the same records from system-call tracepoints. */

static __always_inline int report_read(long ret)
{
	struct file *file;

	/* Every read on the system passes here: the gate comes first. */
	if (is_disable(READFILE))
		return 0;
	RETURN_ZERO_IF_OURSELF;
	file = file_of_fd(SYSCALL_ARG1(syscall_regs()));
	return file ? emit_read(file, ret) : 0;
}

#define READ_PROGRAM(call)                                                     \
	STAND_IN_AT_EXIT(call, exit)(struct syscall_exit_record *ctx)          \
	{                                                                      \
		return report_read(ctx->ret);                                  \
	}

READ_CALLS(READ_PROGRAM)

