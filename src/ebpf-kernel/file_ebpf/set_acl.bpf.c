// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* ACLs set. */
#include "file_record.bpf.h"
#include "xattr_names.bpf.h"

/* The result by the helper: vfs_setxattr, which this stands in for before 6.2, has one argument more. */
SEC("fexit/do_set_acl")
int BPF_PROG(fexit_do_set_acl, void *idmap, struct dentry *dentry, const char *acl_name)
{
	if (!acl_calls_separate && !is_acl_name(acl_name, false))
		return 0;
	return emit_xattr(dentry, NULL, acl_name, false, int_result_failed(ctx), XATTR_SET_ACL);
}

/* Stand-ins on kernels without BPF trampolines: the same records from system-call tracepoints. */

SEC("tp/syscalls/sys_exit_setxattr")
int setxattr_acl_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_setxattr(true, NULL, SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_lsetxattr")
int lsetxattr_acl_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_setxattr(true, NULL, SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_fsetxattr")
int fsetxattr_acl_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_setxattr(true, dentry_of_fd(SYSCALL_ARG1(regs)), 0, SYSCALL_ARG2(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_setxattrat")
int setxattrat_acl_exit_tp(struct syscall_exit_record *ctx)
{
	return report_setxattrat(true, ctx->ret);
}
