// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Deletions of files and folders. */
#include "file_record.bpf.h"

/*
 * The path within the entry's filesystem, or as near to it as a path as passed
 * (relative to the directory behind dirfd) comes.
 */
static __always_inline int emit_deletion(bool folder, bool failed, struct dentry *dentry, long dirfd,
					 const char *path)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	/* Nothing but the deletion's own line needs the record. */
	if (is_disable(DELFILE))
		return 0;
	e = begin_event(DELFILE, failed);
	if (!e)
		return 0;
	if (folder)
		set_text(e->event_name, EVENT_DELFOLDER);
	else
		set_text(e->event_name, EVENT_DELFILE);
	if (path)
		read_user_path_within_fs(e->finfo.filename, dirfd, path);
	else
		build_dentry_path(e->finfo.filename, dentry);
	finish_event(e);
	return 0;
}

SEC("fexit/vfs_unlink")
int BPF_PROG(fexit_vfs_unlink, void *idmap, struct inode *dir, struct dentry *dentry)
{
	return emit_deletion(false, int_result_failed(ctx), dentry, 0, NULL);
}

SEC("fexit/vfs_rmdir")
int BPF_PROG(fexit_vfs_rmdir, void *idmap, struct inode *dir, struct dentry *dentry)
{
	return emit_deletion(true, int_result_failed(ctx), dentry, 0, NULL);
}

/* Stand-ins on kernels without BPF trampolines: the same records from system-call tracepoints. */

static __always_inline int report_deletion(bool folder, long dirfd, long path, long ret)
{
	if (failed_resolving(ret))
		return 0;
	return emit_deletion(folder, ret != 0, NULL, dirfd, (const char *)path);
}

SEC("tp/syscalls/sys_exit_unlink")
int unlink_exit_tp(struct syscall_exit_record *ctx)
{
	return report_deletion(false, VARDEX_AT_FDCWD, SYSCALL_ARG1(syscall_regs()), ctx->ret);
}

SEC("tp/syscalls/sys_exit_unlinkat")
int unlinkat_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	if (SYSCALL_ARG3(regs) & VARDEX_AT_REMOVEDIR)
		return 0;
	return report_deletion(false, SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_rmdir")
int rmdir_exit_tp(struct syscall_exit_record *ctx)
{
	return report_deletion(true, VARDEX_AT_FDCWD, SYSCALL_ARG1(syscall_regs()), ctx->ret);
}

SEC("tp/syscalls/sys_exit_unlinkat")
int unlinkat_rmdir_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	if (!(SYSCALL_ARG3(regs) & VARDEX_AT_REMOVEDIR))
		return 0;
	return report_deletion(true, SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), ctx->ret);
}
