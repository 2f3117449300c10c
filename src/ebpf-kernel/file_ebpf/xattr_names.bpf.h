/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/* Attribute and ACL names, and the attribute record, for the xattr and ACL operations. */
#ifndef VARDEX_XATTR_NAMES_BPF_H
#define VARDEX_XATTR_NAMES_BPF_H

#include "file_record.bpf.h"

/* Set by the loader from the kernel's BTF: since 6.2 ACL names take their own calls (do_set_acl). */
const volatile bool acl_calls_separate __weak = false;

static __always_inline bool same_text(const char *a, const char *b, int size)
{
	for (int i = 0; i < size; i++)
		if (a[i] != b[i])
			return false;
	return true;
}

static __always_inline bool is_acl_name(const char *name, bool from_user)
{
	char text[32] = {};

	if (from_user)
		bpf_probe_read_user_str(text, sizeof(text), name);
	else
		bpf_probe_read_kernel_str(text, sizeof(text), name);
	return same_text(text, "system.posix_acl_access", sizeof("system.posix_acl_access")) ||
	       same_text(text, "system.posix_acl_default", sizeof("system.posix_acl_default"));
}

/*
 * Before 6.2 ACLs are set and read as extended attributes: the ACL programs
 * then attach to vfs_setxattr and vfs_getxattr (the loader retargets them)
 * and take the ACL names, which the attribute program leaves to them, so that
 * ACL changes read the same on every kernel.
 */
static __always_inline bool acl_through_xattr_calls(const char *name)
{
	return !acl_calls_separate && is_acl_name(name, false);
}

enum xattr_variant { XATTR_SET, XATTR_SET_ACL, XATTR_REMOVE_START, XATTR_REMOVE_END };

static __always_inline int emit_xattr(struct dentry *dentry, const char *path, const char *name,
				      bool user_name, bool failed, enum xattr_variant variant)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETFILEATTR))
		return 0;
	e = begin_attr_event(failed);
	if (!e)
		return 0;
	if (variant == XATTR_SET)
		set_text(e->event_name, EVENT_SETFILEATTR_END);
	else if (variant == XATTR_SET_ACL)
		set_text(e->event_name, EVENT_SETFILEATTR_ACL);
	else if (variant == XATTR_REMOVE_START)
		set_text(e->event_name, EVENT_REMOVEXATTR_START);
	else
		set_text(e->event_name, EVENT_REMOVEXATTR_END);
	if (user_name)
		bpf_probe_read_user_str(e->finfo.name, sizeof(e->finfo.name), name);
	else
		bpf_probe_read_kernel_str(e->finfo.name, sizeof(e->finfo.name), name);
	read_inline_name_of(e->finfo.filename, dentry, path);
	finish_event(e);
	return 0;
}

/* Whether the kernel takes this attribute name through its own ACL calls. */
static __always_inline bool takes_acl_calls(const char *user_name)
{
	return acl_calls_separate && is_acl_name(user_name, true);
}

static __always_inline int report_setxattr(bool acl, struct dentry *dentry, long path, long name, long ret)
{
	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETFILEATTR) || failed_resolving(ret))
		return 0;
	if (is_acl_name((const char *)name, true) != acl)
		return 0;
	return emit_xattr(dentry, (const char *)path, (const char *)name, true, ret < 0,
			  acl ? XATTR_SET_ACL : XATTR_SET);
}

static __always_inline int report_setxattrat(bool acl, long ret)
{
	struct pt_regs *regs = syscall_regs();
	long path = SYSCALL_ARG2(regs);
	struct dentry *dentry = entry_of_empty_path(SYSCALL_ARG1(regs), path, SYSCALL_ARG3(regs));

	return report_setxattr(acl, dentry, dentry ? 0 : path, SYSCALL_ARG4(regs), ret);
}

#endif /* VARDEX_XATTR_NAMES_BPF_H */
