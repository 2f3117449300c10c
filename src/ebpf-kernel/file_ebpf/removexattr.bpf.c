// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Extended attributes removed. */
#include "file_record.bpf.h"
#include "xattr_names.bpf.h"

SEC("fentry/__vfs_removexattr_locked")
int BPF_PROG(fentry__vfs_removexattr_locked, void *idmap, struct dentry *dentry, const char *name)
{
	return emit_xattr(dentry, NULL, name, false, false, XATTR_REMOVE_START);
}

SEC("fexit/__vfs_removexattr_locked")
int BPF_PROG(fexit__vfs_removexattr_locked, void *idmap, struct dentry *dentry, const char *name,
	     void *delegated_inode, int ret)
{
	return emit_xattr(dentry, NULL, name, false, ret < 0, XATTR_REMOVE_END);
}

/* Stand-ins on kernels without BPF trampolines: the same records from system-call tracepoints. */

static __always_inline int report_removexattr(bool end, struct dentry *dentry, long path, long name, long ret)
{
	RETURN_ZERO_IF_OURSELF;
	// Both programs of a call test the same ret, so a call that failed_resolving accepts yields
	// neither a start nor an end.
	if (is_disable(SETFILEATTR) || failed_resolving(ret))
		return 0;
	if (takes_acl_calls((const char *)name))
		return 0;
	// Only the end can be marked failed: for a negative ret that gets this far, the start still
	// goes out as not failed. The name is a user-space pointer here, hence true where the
	// trampoline programs pass false.
	return emit_xattr(dentry, (const char *)path, (const char *)name, true, end && ret < 0,
			  end ? XATTR_REMOVE_END : XATTR_REMOVE_START);
}

SEC("tp/syscalls/sys_exit_removexattr")
int removexattr_start_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_removexattr(false, NULL, SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_lremovexattr")
int lremovexattr_start_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_removexattr(false, NULL, SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_fremovexattr")
int fremovexattr_start_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	// The file is given by descriptor, so its entry stands in for the path, which is 0.
	return report_removexattr(false, dentry_of_fd(SYSCALL_ARG1(regs)), 0, SYSCALL_ARG2(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_removexattr")
int removexattr_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_removexattr(true, NULL, SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_lremovexattr")
int lremovexattr_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_removexattr(true, NULL, SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_fremovexattr")
int fremovexattr_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_removexattr(true, dentry_of_fd(SYSCALL_ARG1(regs)), 0, SYSCALL_ARG2(regs), ctx->ret);
}

static __always_inline int report_removexattrat(bool end, long ret)
{
	struct pt_regs *regs = syscall_regs();
	long path = SYSCALL_ARG2(regs);
	struct dentry *dentry = entry_of_empty_path(SYSCALL_ARG1(regs), path, SYSCALL_ARG3(regs));

	// An entry found for an empty path replaces the path; otherwise the dentry is NULL and the
	// path names the file. emit_xattr thus never gets both.
	return report_removexattr(end, dentry, dentry ? 0 : path, SYSCALL_ARG4(regs), ret);
}

SEC("tp/syscalls/sys_exit_removexattrat")
int removexattrat_start_tp(struct syscall_exit_record *ctx)
{
	return report_removexattrat(false, ctx->ret);
}

SEC("tp/syscalls/sys_exit_removexattrat")
int removexattrat_exit_tp(struct syscall_exit_record *ctx)
{
	return report_removexattrat(true, ctx->ret);
}
