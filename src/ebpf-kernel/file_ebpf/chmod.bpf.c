// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Changes of mode. Calls by descriptor and by path report as utimes.bpf.c describes. */
#include "file_record.bpf.h"

/* Without an entry the old permissions stay empty. */
static __always_inline int emit_chmod_start(struct dentry *dentry, const char *path, umode_t mode)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETFILEATTR))
		return 0;
	e = begin_event(SETFILEATTR, false);
	if (!e)
		return 0;
	set_text(e->event_name, EVENT_SETFILEATTR);
	set_marker(e, "chmod_start");
	// The new mode goes into value and the old one, or zeros, into old_value, so both fields are
	// filled here and begin_event is enough. The end record writes neither and starts from
	// begin_attr_event instead.
	permission_text(e->finfo.value, mode);
	// Callers that pass an entry run before the change, so the inode still holds the previous
	// mode.
	if (dentry)
		permission_text(e->finfo.old_value, BPF_CORE_READ(dentry, d_inode, i_mode));
	else
		__builtin_memset(e->finfo.old_value, 0, sizeof(e->finfo.old_value));
	read_name_of(e->finfo.filename, dentry, path);
	set_file_identity(e, dentry);
	finish_event(e);
	return 0;
}

// Second half of the pair: it carries the outcome and the name but no permissions, which travel
// only in the chmod_start record.
static __always_inline int emit_chmod_end(struct dentry *dentry, const char *path, bool failed)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETFILEATTR))
		return 0;
	e = begin_attr_event(failed);
	if (!e)
		return 0;
	set_text(e->event_name, EVENT_SETFILEATTR);
	set_marker(e, "chmod");
	read_name_of(e->finfo.filename, dentry, path);
	set_file_identity(e, dentry);
	finish_event(e);
	return 0;
}

SEC("fentry/chmod_common")
int BPF_PROG(fentry_chmod_common, struct path *path, umode_t mode)
{
	return emit_chmod_start(BPF_CORE_READ(path, dentry), NULL, mode);
}

SEC("fexit/chmod_common")
int BPF_PROG(fexit_chmod_common, struct path *path, umode_t mode, int ret)
{
	return emit_chmod_end(BPF_CORE_READ(path, dentry), NULL, ret < 0);
}

/* Stand-ins on kernels without BPF trampolines: the same records from system-call tracepoints. */

static __always_inline int report_chmod_by_path_start(long path, long mode, long ret)
{
	// A call that failed to resolve its file never reaches chmod_common, so it is dropped here to
	// match the trampoline route.
	if (failed_resolving(ret))
		return 0;
	return emit_chmod_start(NULL, (const char *)path, mode);
}

static __always_inline int report_chmod_end(struct dentry *dentry, long path, long ret)
{
	if (failed_resolving(ret))
		return 0;
	return emit_chmod_end(dentry, (const char *)path, ret < 0);
}

SEC("tp/syscalls/sys_enter_fchmod")
int fchmod_enter_tp(struct syscall_enter_record *ctx)
{
	struct dentry *dentry = dentry_of_fd(ctx->args[0]);

	// A descriptor that leads to no entry gives no start record.
	return dentry ? emit_chmod_start(dentry, NULL, ctx->args[1]) : 0;
}

SEC("tp/syscalls/sys_enter_fchmodat2")
int fchmodat2_enter_tp(struct syscall_enter_record *ctx)
{
	// The arguments are dirfd, path, mode and flags, so the flags are args[3]. Without an entry
	// the call is left to fchmodat2_start_tp.
	struct dentry *dentry = entry_of_empty_path(ctx->args[0], ctx->args[1], ctx->args[3]);

	return dentry ? emit_chmod_start(dentry, NULL, ctx->args[2]) : 0;
}

// The start record of a call by path waits for the exit, because only the result tells whether the
// path resolved. The exit record holds no arguments, so they come from the saved registers.
// chmod_exit_tp sits on the same tracepoint and sends the end record.
SEC("tp/syscalls/sys_exit_chmod")
int chmod_start_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_chmod_by_path_start(SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_fchmodat")
int fchmodat_start_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_chmod_by_path_start(SYSCALL_ARG2(regs), SYSCALL_ARG3(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_fchmodat2")
int fchmodat2_start_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	// fchmodat2_enter_tp has already reported this call; without the check it would get two start
	// records.
	if (entry_of_empty_path(SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), SYSCALL_ARG4(regs)))
		return 0;
	return report_chmod_by_path_start(SYSCALL_ARG2(regs), SYSCALL_ARG3(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_chmod")
int chmod_exit_tp(struct syscall_exit_record *ctx)
{
	return report_chmod_end(NULL, SYSCALL_ARG1(syscall_regs()), ctx->ret);
}

SEC("tp/syscalls/sys_exit_fchmod")
int fchmod_exit_tp(struct syscall_exit_record *ctx)
{
	return report_chmod_end(dentry_of_fd(SYSCALL_ARG1(syscall_regs())), 0, ctx->ret);
}

SEC("tp/syscalls/sys_exit_fchmodat")
int fchmodat_exit_tp(struct syscall_exit_record *ctx)
{
	return report_chmod_end(NULL, SYSCALL_ARG2(syscall_regs()), ctx->ret);
}

SEC("tp/syscalls/sys_exit_fchmodat2")
int fchmodat2_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();
	long path = SYSCALL_ARG2(regs);
	struct dentry *dentry = entry_of_empty_path(SYSCALL_ARG1(regs), path, SYSCALL_ARG4(regs));

	// Either the entry or the path names the file, never both: with an entry the path becomes
	// NULL.
	return report_chmod_end(dentry, dentry ? 0 : path, ctx->ret);
}
