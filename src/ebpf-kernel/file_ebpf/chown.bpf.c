// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Changes of owner and group. Calls by descriptor and by path report as utimes.bpf.c describes. */
#include "file_record.bpf.h"

/* Without an entry the old owner and group read as zero, as a failed read leaves them. */
static __always_inline int emit_chown_start(struct dentry *dentry, const char *path, uid_t user, gid_t group)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETFILEATTR))
		return 0;
	e = begin_event(SETFILEATTR, false);
	if (!e)
		return 0;
	set_text(e->event_name, EVENT_SETFILEATTR);
	set_marker(e, "chown_start");
	// Read before the owner changes: callers that have an entry run at the start of the function
	// or system call. Moved to the exit, these reads would return the new owner and group.
	e->old_user = dentry ? BPF_CORE_READ(dentry, d_inode, i_uid.val) : 0;
	e->old_group = dentry ? BPF_CORE_READ(dentry, d_inode, i_gid.val) : 0;
	// An id of -1 asks chown to leave that side alone, so the old id is reported as the resulting
	// one. With an entry owned by 0:50, a call giving 1000 and -1 yields user 1000 and group 50.
	// Without an entry the old id is 0, so -1 reads as 0.
	e->user = user == (uid_t)-1 ? e->old_user : user;
	e->group = group == (gid_t)-1 ? e->old_group : group;
	read_name_of(e->finfo.filename, dentry, path);
	set_file_identity(e, dentry);
	finish_event(e);
	return 0;
}

// Sends the outcome and the name only; the old and new ids are set in the chown_start record.
static __always_inline int emit_chown_end(struct dentry *dentry, const char *path, bool failed)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETFILEATTR))
		return 0;
	e = begin_event(SETFILEATTR, failed);
	if (!e)
		return 0;
	set_text(e->event_name, EVENT_SETFILEATTR);
	set_marker(e, "chown");
	read_name_of(e->finfo.filename, dentry, path);
	set_file_identity(e, dentry);
	finish_event(e);
	return 0;
}

SEC("fentry/chown_common")
int BPF_PROG(fentry_chown_common, struct path *path, uid_t user, gid_t group)
{
	return emit_chown_start(BPF_CORE_READ(path, dentry), NULL, user, group);
}

SEC("fexit/chown_common")
int BPF_PROG(fexit_chown_common, struct path *path, uid_t user, gid_t group, int ret)
{
	return emit_chown_end(BPF_CORE_READ(path, dentry), NULL, ret < 0);
}

/* Stand-ins on kernels without BPF trampolines: the same records from system-call tracepoints. */

static __always_inline int report_chown_by_path_start(long path, long user, long group, long ret)
{
	// Failures to resolve the file never get to chown_common, so neither half of the pair is sent
	// for them.
	if (failed_resolving(ret))
		return 0;
	return emit_chown_start(NULL, (const char *)path, user, group);
}

static __always_inline int report_chown_end(struct dentry *dentry, long path, long ret)
{
	if (failed_resolving(ret))
		return 0;
	return emit_chown_end(dentry, (const char *)path, ret < 0);
}

SEC("tp/syscalls/sys_enter_fchown")
int fchown_enter_tp(struct syscall_enter_record *ctx)
{
	struct dentry *dentry = dentry_of_fd(ctx->args[0]);

	return dentry ? emit_chown_start(dentry, NULL, ctx->args[1], ctx->args[2]) : 0;
}

SEC("tp/syscalls/sys_enter_fchownat")
int fchownat_enter_tp(struct syscall_enter_record *ctx)
{
	// The flags come fifth, after dirfd, path, user and group. Only a call that names its file by
	// the descriptor, with an empty path, is reported at the entry.
	struct dentry *dentry = entry_of_empty_path(ctx->args[0], ctx->args[1], ctx->args[4]);

	return dentry ? emit_chown_start(dentry, NULL, ctx->args[2], ctx->args[3]) : 0;
}

// Runs at the exit, as the result is needed to tell whether the path resolved. No entry is passed,
// so the ids come from the call's arguments alone. chown_exit_tp on the same tracepoint sends the
// end record.
SEC("tp/syscalls/sys_exit_chown")
int chown_start_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_chown_by_path_start(SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), SYSCALL_ARG3(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_lchown")
int lchown_start_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_chown_by_path_start(SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), SYSCALL_ARG3(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_fchownat")
int fchownat_start_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	// Such a call had its start record from fchownat_enter_tp, where the old ids could still be
	// read.
	if (entry_of_empty_path(SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), SYSCALL_ARG5(regs)))
		return 0;
	return report_chown_by_path_start(SYSCALL_ARG2(regs), SYSCALL_ARG3(regs), SYSCALL_ARG4(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_chown")
int chown_exit_tp(struct syscall_exit_record *ctx)
{
	return report_chown_end(NULL, SYSCALL_ARG1(syscall_regs()), ctx->ret);
}

SEC("tp/syscalls/sys_exit_lchown")
int lchown_exit_tp(struct syscall_exit_record *ctx)
{
	return report_chown_end(NULL, SYSCALL_ARG1(syscall_regs()), ctx->ret);
}

SEC("tp/syscalls/sys_exit_fchown")
int fchown_exit_tp(struct syscall_exit_record *ctx)
{
	// The descriptor is still the first argument in the saved registers; the path of 0 becomes
	// NULL, leaving the entry to give the name.
	return report_chown_end(dentry_of_fd(SYSCALL_ARG1(syscall_regs())), 0, ctx->ret);
}

SEC("tp/syscalls/sys_exit_fchownat")
int fchownat_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();
	long path = SYSCALL_ARG2(regs);
	// The same test as at the entry, so the end record names the file the same way as its start
	// record.
	struct dentry *dentry = entry_of_empty_path(SYSCALL_ARG1(regs), path, SYSCALL_ARG5(regs));

	return report_chown_end(dentry, dentry ? 0 : path, ctx->ret);
}
