// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Extended attributes set, ACL names left to set_acl.bpf.c. */
#include "file_record.bpf.h"
#include "xattr_names.bpf.h"

SEC("fexit/vfs_setxattr")
int BPF_PROG(fexit__vfs_setxattr, void *idmap, struct dentry *dentry, const char *name,
	     const void *value, size_t size, int flags, int ret)
{
	if (acl_through_xattr_calls(name))
		return 0;
	return emit_xattr(dentry, NULL, name, false, ret < 0, XATTR_SET);
}

/* Stand-ins on kernels without BPF trampolines: the same records from system-call tracepoints. */

SEC("tp/syscalls/sys_exit_setxattr")
int setxattr_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_setxattr(false, NULL, SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_lsetxattr")
int lsetxattr_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_setxattr(false, NULL, SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_fsetxattr")
int fsetxattr_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	// With a descriptor there is no path: the entry behind it is passed and the path is 0.
	return report_setxattr(false, dentry_of_fd(SYSCALL_ARG1(regs)), 0, SYSCALL_ARG2(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_setxattrat")
int setxattrat_exit_tp(struct syscall_exit_record *ctx)
{
	return report_setxattrat(false, ctx->ret);
}
