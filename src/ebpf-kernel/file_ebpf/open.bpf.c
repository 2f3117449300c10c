// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Opens that failed or created the file. */
#include "file_record.bpf.h"

/*
 * A failed open is typed by what it asked for; a successful one is reported
 * only when it created the file. The name is the path as passed.
 */
static __always_inline int emit_open(int open_flag, bool create_intent, struct file *opened, bool failed,
				     const char *name, bool user_name)
{
	int type = CREATEFILE;
	struct ebpf_event *e;

	if (!failed) {
		if (!create_intent)
			return 0;
		/* An existing file opened with create intent is no creation. */
		if (!(BPF_CORE_READ(opened, f_mode) & VARDEX_FMODE_CREATED))
			return 0;
	} else if (open_flag & (VARDEX_O_APPEND | VARDEX_O_WRONLY | VARDEX_O_RDWR)) {
		type = WRITEFILE;
	} else if (!create_intent) {
		type = READFILE;
	}
	e = begin_event(type, failed);
	if (!e)
		return 0;
	if (failed) {
		bpf_get_current_comm(e->comm, sizeof(e->comm));
		if (e->comm[0] == 'r' && e->comm[1] == 'm')
			e->type = type = DELFILE;
	}
	if (type == CREATEFILE)
		set_text(e->event_name, EVENT_CREATEFILE);
	else if (type == WRITEFILE)
		set_text(e->event_name, EVENT_WRITEFILE);
	else if (type == READFILE)
		set_text(e->event_name, EVENT_READFILE);
	else
		set_text(e->event_name, EVENT_DELFILE);
	if (user_name)
		bpf_probe_read_user_str(e->finfo.filename, sizeof(e->finfo.filename), name);
	else
		bpf_probe_read_kernel_str(e->finfo.filename, sizeof(e->finfo.filename), name);
	finish_event(e);
	return 0;
}

SEC("fexit/do_filp_open")
int BPF_PROG(do_filp_open_exit, int dfd, struct filename *pathname, const struct open_flags *op,
	     struct file *ret)
{
	int open_flag;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(CREATEFILE | WRITEFILE | READFILE))
		return 0;
	open_flag = BPF_CORE_READ(op, open_flag);
	return emit_open(open_flag,
			 (open_flag & VARDEX_O_CREAT) || (BPF_CORE_READ(op, intent) & VARDEX_LOOKUP_CREATE),
			 ret, IS_ERR_VALUE(ret), BPF_CORE_READ(pathname, name), false);
}

/* Stand-ins on kernels without BPF trampolines: the same records from system-call tracepoints. */

#define VARDEX_O_TRUNC 01000

static __always_inline bool open_wanted(long ret)
{
	if ((int)(bpf_get_current_pid_tgid() >> 32) == vardex_pid)
		return false;
	if (is_disable(CREATEFILE | WRITEFILE | READFILE))
		return false;
	/* Refused before the path walk: no free descriptor, or an unreadable path. */
	return ret != -EMFILE && ret != -EFAULT;
}

static __always_inline int report_open(long flags, const char *path, long ret)
{
	if (flags & VARDEX_O_PATH)
		flags &= VARDEX_O_PATH_KEEPS;
	return emit_open(flags, flags & VARDEX_O_CREAT, ret >= 0 ? file_of_fd(ret) : NULL, ret < 0, path,
			 true);
}

SEC("tp/syscalls/sys_exit_open")
int open_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs;

	if (!open_wanted(ctx->ret))
		return 0;
	regs = syscall_regs();
	return report_open(SYSCALL_ARG2(regs), (const char *)SYSCALL_ARG1(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_openat")
int openat_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs;

	if (!open_wanted(ctx->ret))
		return 0;
	regs = syscall_regs();
	return report_open(SYSCALL_ARG3(regs), (const char *)SYSCALL_ARG2(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_openat2")
int openat2_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs;
	__u64 flags = 0;

	if (!open_wanted(ctx->ret))
		return 0;
	regs = syscall_regs();
	/* struct open_how starts with the flags. */
	bpf_probe_read_user(&flags, sizeof(flags), (const void *)SYSCALL_ARG3(regs));
	return report_open(flags, (const char *)SYSCALL_ARG2(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_creat")
int creat_exit_tp(struct syscall_exit_record *ctx)
{
	if (!open_wanted(ctx->ret))
		return 0;
	return report_open(VARDEX_O_CREAT | VARDEX_O_WRONLY | VARDEX_O_TRUNC,
			   (const char *)SYSCALL_ARG1(syscall_regs()), ctx->ret);
}
