// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Folders made. */
#include "file_record.bpf.h"

/* Set by the loader from the kernel's BTF: since 6.15 vfs_mkdir returns a dentry. */
const volatile bool mkdir_returns_dentry = false;

static __always_inline int emit_mkdir(bool failed, struct dentry *dentry, const char *path)
{
	struct ebpf_event *e = begin_event(CREATEFILE, failed);

	if (!e)
		return 0;
	set_text(e->event_name, EVENT_CREATEFOLDER);
	read_inline_name_of(e->finfo.filename, dentry, path);
	finish_event(e);
	return 0;
}

SEC("fexit/vfs_mkdir")
int BPF_PROG(fexit_vfs_mkdir, void *idmap, struct inode *dir, struct dentry *dentry)
{
	__u64 ret = 0;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(CREATEFILE))
		return 0;
	bpf_get_func_ret(ctx, &ret);
	return emit_mkdir(mkdir_returns_dentry ? IS_ERR_VALUE(ret) : (int)ret != 0, dentry, NULL);
}

/* Stand-ins on kernels without BPF trampolines: the same records from system-call tracepoints. */

/* An existing name is refused before vfs_mkdir. */
static __always_inline int report_mkdir(long path, long ret)
{
	RETURN_ZERO_IF_OURSELF;
	if (is_disable(CREATEFILE))
		return 0;
	if (failed_resolving(ret) || ret == -EEXIST)
		return 0;
	return emit_mkdir(ret != 0, NULL, (const char *)path);
}

SEC("tp/syscalls/sys_exit_mkdir")
int mkdir_exit_tp(struct syscall_exit_record *ctx)
{
	return report_mkdir(SYSCALL_ARG1(syscall_regs()), ctx->ret);
}

SEC("tp/syscalls/sys_exit_mkdirat")
int mkdirat_exit_tp(struct syscall_exit_record *ctx)
{
	return report_mkdir(SYSCALL_ARG2(syscall_regs()), ctx->ret);
}
