// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Renames. */
#include "file_record.bpf.h"
#include "file_ebpf/file_programs.h"

static __always_inline int emit_rename(struct renamedata *rd, bool at_exit, int ret)
{
	struct dentry *old_dentry = BPF_CORE_READ(rd, old_dentry);
	struct dentry *new_dentry = BPF_CORE_READ(rd, new_dentry);
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETFILEATTR))
		return 0;
	e = begin_event(SETFILEATTR, at_exit && ret != 0);
	if (!e)
		return 0;
	set_text(e->event_name, EVENT_SETFILEATTR);
	if (at_exit)
		set_marker(e, "rename");
	else
		set_marker(e, "rename_start");
	bpf_probe_read_kernel_str(e->finfo.value, sizeof(e->finfo.value),
				  BPF_CORE_READ(new_dentry, d_name.name));
	// The name is read when the program runs, not saved from the start: once the kernel has moved
	// the entry, old_dentry already carries the new name, here and in filename below.
	bpf_probe_read_kernel_str(e->finfo.old_value, sizeof(e->finfo.old_value),
				  BPF_CORE_READ(old_dentry, d_name.name));
	read_entry_name(e->finfo.filename, old_dentry);
	set_file_identity(e, old_dentry);
	finish_event(e);
	return 0;
}

SEC("fentry/vfs_rename")
int BPF_PROG(fentry_vfs_rename, struct renamedata *rd)
{
	return emit_rename(rd, false, 0);
}

SEC("fexit/vfs_rename")
int BPF_PROG(fexit_vfs_rename, struct renamedata *rd, int ret)
{
	return emit_rename(rd, true, ret);
}

/* Stand-ins on kernels without BPF trampolines: the same records from system-call tracepoints. */

/* After a rename the moved entry carries the new name, as the kernel function's exit sees it. */
static __always_inline int emit_rename_by_path(const char *old_path, const char *new_path, bool end, long ret)
{
	// Renaming a to b gives a start with value b and a in old_value and filename. The end has b in
	// all three if ret is 0, and the same names as the start if the call failed.
	const char *entry_path = end && ret == 0 ? new_path : old_path;
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETFILEATTR) || failed_resolving(ret))
		return 0;
	// The start is never marked failed, although ret is already known here.
	e = begin_event(SETFILEATTR, end && ret != 0);
	if (!e)
		return 0;
	set_text(e->event_name, EVENT_SETFILEATTR);
	if (end)
		set_marker(e, "rename");
	else
		set_marker(e, "rename_start");
	// Directories are dropped: moving /x/a to /y/a puts a in all three fields.
	read_user_last_component(e->finfo.value, sizeof(e->finfo.value), new_path);
	read_user_last_component(e->finfo.old_value, sizeof(e->finfo.old_value), entry_path);
	read_user_last_component(e->finfo.filename, sizeof(e->finfo.filename), entry_path);
	finish_event(e);
	return 0;
}

SEC("tp/syscalls/sys_exit_rename")
int rename_start_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return emit_rename_by_path((const char *)SYSCALL_ARG1(regs), (const char *)SYSCALL_ARG2(regs), false,
				   ctx->ret);
}

// Defines the start and the exit program of one call. Arguments 2 and 4 are the paths; 1 and 3 are
// the directory descriptors, which are not needed as only last components are reported.
#define RENAMEAT_PROGRAMS(call)                                                \
	STAND_IN_AT_EXIT(call, start)(struct syscall_exit_record *ctx)         \
	{                                                                      \
		struct pt_regs *regs = syscall_regs();                         \
                                                                               \
		return emit_rename_by_path((const char *)SYSCALL_ARG2(regs),   \
					   (const char *)SYSCALL_ARG4(regs), false, ctx->ret); \
	}                                                                      \
	STAND_IN_AT_EXIT(call, exit)(struct syscall_exit_record *ctx)          \
	{                                                                      \
		struct pt_regs *regs = syscall_regs();                         \
                                                                               \
		return emit_rename_by_path((const char *)SYSCALL_ARG2(regs),   \
					   (const char *)SYSCALL_ARG4(regs), true, ctx->ret); \
	}

RENAMEAT_CALLS(RENAMEAT_PROGRAMS)

SEC("tp/syscalls/sys_exit_rename")
int rename_exit_tp(struct syscall_exit_record *ctx)
{
	// Same arguments as in rename_start_tp; passing true for end is what lets a ret of 0 switch
	// the reported entry to the new path.
	struct pt_regs *regs = syscall_regs();

	return emit_rename_by_path((const char *)SYSCALL_ARG1(regs), (const char *)SYSCALL_ARG2(regs), true,
				   ctx->ret);
}

