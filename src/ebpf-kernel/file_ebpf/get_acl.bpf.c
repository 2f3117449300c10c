// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* ACLs read. */
#include "file_record.bpf.h"
#include "xattr_names.bpf.h"

/* The value as the call returned it; bytes past its length stay zero. */
static __always_inline int emit_get_acl(struct dentry *dentry, const char *path, const char *acl_name,
					bool from_user, const void *value, __u32 length)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETFILEATTR))
		return 0;
	e = begin_attr_event(false);
	if (!e)
		return 0;
	set_text(e->event_name, EVENT_GETFILEATTR);
	if (from_user) {
		bpf_probe_read_user_str(e->finfo.name, sizeof(e->finfo.name), acl_name);
		// The explicit bounds give the verifier a proven range for the variable length. A length
		// of 0 or above MAX_SIZE copies nothing, yet the record still goes out.
		if (length > 0 && length <= MAX_SIZE)
			bpf_probe_read_user(e->finfo.old_value, length, value);
	} else {
		bpf_probe_read_kernel_str(e->finfo.name, sizeof(e->finfo.name), acl_name);
		if (length > 0 && length <= MAX_SIZE)
			bpf_probe_read_kernel(e->finfo.old_value, length, value);
	}
	keep_raw_old_value(e, length);
	// Callers fill in the dentry or the path, not both.
	read_inline_name_of(e->finfo.filename, dentry, path);
	finish_event(e);
	return 0;
}

SEC("fexit/do_get_acl")
int BPF_PROG(fexit_do_get_acl, void *idmap, struct dentry *dentry, const char *acl_name,
	     void *kvalue, size_t size, ssize_t ret)
{
	if (!acl_calls_separate && !is_acl_name(acl_name, false))
		return 0;
	// Capping the size makes a larger buffer yield its first MAX_SIZE bytes; uncapped,
	// emit_get_acl would skip the copy.
	return emit_get_acl(dentry, NULL, acl_name, false, kvalue, size < MAX_SIZE ? size : MAX_SIZE);
}

/* Stand-ins on kernels without BPF trampolines: the same records from system-call tracepoints. */

/* The returned value as it lies in the caller's buffer, at most MAX_SIZE bytes. */
static __always_inline int report_get_acl(struct dentry *dentry, long path, long name, long value, long size,
					  long ret)
{
	// With size 100 and ret 28 the length is 28. A size query (size 0, ret 28) gives 0, since the
	// call wrote nothing to the buffer.
	__u32 length = ret > 0 && ret < size ? ret : size;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETFILEATTR) || failed_resolving(ret) || !is_acl_name((const char *)name, true))
		return 0;
	// A failed call got size as its length above, but its buffer holds no returned value, so the
	// record carries the name without one.
	if (ret <= 0)
		length = 0;
	return emit_get_acl(dentry, (const char *)path, (const char *)name, true, (const void *)value,
			    length < MAX_SIZE ? length : MAX_SIZE);
}

SEC("tp/syscalls/sys_exit_getxattr")
int getxattr_acl_exit_tp(struct syscall_exit_record *ctx)
{
	// The exit tracepoint carries only the return value, so the arguments come from the registers.
	struct pt_regs *regs = syscall_regs();

	return report_get_acl(NULL, SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), SYSCALL_ARG3(regs),
			      SYSCALL_ARG4(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_lgetxattr")
int lgetxattr_acl_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_get_acl(NULL, SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), SYSCALL_ARG3(regs),
			      SYSCALL_ARG4(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_fgetxattr")
int fgetxattr_acl_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	// There is no path argument here, so the dentry comes from the descriptor and the path is 0.
	return report_get_acl(dentry_of_fd(SYSCALL_ARG1(regs)), 0, SYSCALL_ARG2(regs), SYSCALL_ARG3(regs),
			      SYSCALL_ARG4(regs), ctx->ret);
}

/* getxattrat takes the value's buffer and size in a struct xattr_args. */
SEC("tp/syscalls/sys_exit_getxattrat")
int getxattrat_acl_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();
	long path = SYSCALL_ARG2(regs);
	struct dentry *dentry = entry_of_empty_path(SYSCALL_ARG1(regs), path, SYSCALL_ARG3(regs));
	struct xattr_args args = {};

	// If this read fails, args stays zero, so the length becomes 0 and no value is copied.
	bpf_probe_read_user(&args, sizeof(args), (const void *)SYSCALL_ARG5(regs));
	// A dentry found for an empty path replaces it; otherwise the path itself names the file.
	return report_get_acl(dentry, dentry ? 0 : path, SYSCALL_ARG4(regs), args.value, args.size, ctx->ret);
}
