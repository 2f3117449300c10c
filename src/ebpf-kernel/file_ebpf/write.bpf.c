// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Writes to regular files, and every write that found the disk full. */
#include "file_record.bpf.h"
#include "file_ebpf/file_programs.h"

static __always_inline int emit_write(struct file *file, ssize_t ret)
{
	struct ebpf_event *e;
	dev_t dev;

	RETURN_ZERO_IF_OURSELF;
	// Results that must be sent skip both the WRITEFILE switch and the file type check; other
	// writes need the switch on and a regular file.
	if (!always_sent_write(ret)) {
		if (is_disable(WRITEFILE))
			return 0;
		if ((BPF_CORE_READ(file, f_inode, i_mode) & VARDEX_S_IFMT) != VARDEX_S_IFREG)
			return 0;
	}
	// A result of 0 raises the same flag as a negative one.
	e = begin_event(WRITEFILE, ret <= 0);
	if (!e)
		return 0;
	dev = BPF_CORE_READ(file, f_inode, i_sb, s_dev);
	// In-kernel device numbers hold the minor in the low 20 bits: 0x800001 gives major 8, minor 1.
	e->major = dev >> 20;
	e->minor = dev & 0xFFFFF;
	e->ret = ret;
	set_text(e->event_name, EVENT_WRITEFILE);
	read_entry_name(e->finfo.filename, BPF_CORE_READ(file, f_path.dentry));
	finish_event(e);
	return 0;
}

SEC("fexit/vfs_write")
int BPF_PROG(fexit_vfs_write, struct file *file, const char *buf, size_t count, loff_t *pos,
	     ssize_t ret)
{
	return emit_write(file, ret);
}

/* Stand-ins on kernels without BPF trampolines: the same records from system-call tracepoints. */

static __always_inline int report_write(long ret)
{
	struct file *file;

	RETURN_ZERO_IF_OURSELF;
	// Tested before the descriptor lookup, so unwanted writes skip the walk through the task's
	// file table.
	if (!always_sent_write(ret) && is_disable(WRITEFILE))
		return 0;
	// No open file behind the descriptor means no record, even for a result that is otherwise
	// sent.
	file = file_of_fd(SYSCALL_ARG1(syscall_regs()));
	return file ? emit_write(file, ret) : 0;
}

#define WRITE_PROGRAM(call)                                                    \
	STAND_IN_AT_EXIT(call, exit)(struct syscall_exit_record *ctx)          \
	{                                                                      \
		return report_write(ctx->ret);                                 \
	}

WRITE_CALLS(WRITE_PROGRAM)

