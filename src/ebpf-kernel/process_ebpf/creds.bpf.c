// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Credential changes. */
#include "process_record.bpf.h"

static __always_inline int emit_creds_change(__u32 old_uid, __u32 old_gid, __u32 new_uid, __u32 new_gid)
{
	struct ebpf_event *e = begin_event(SETPROCESSATTR, false);

	if (!e)
		return 0;
	e->process_info.new_uid = new_uid;
	e->process_info.new_gid = new_gid;
	e->process_info.old_uid = old_uid;
	e->process_info.old_gid = old_gid;
	get_common_info(e);
	/* The process as it was before the change, as commit_creds sees it. */
	e->uid = old_uid;
	e->gid = old_gid;
	set_text(e->event_name, EVENT_SETPROCESSATTR);
	submit_event(e);
	return 0;
}

SEC("fentry/commit_creds")
int BPF_PROG(handle_commit_creds, const struct cred *new)
{
	struct task_struct *task;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETPROCESSATTR))
		return 0;
	task = (struct task_struct *)bpf_get_current_task();
	return emit_creds_change(BPF_CORE_READ(task, cred, uid.val), BPF_CORE_READ(task, cred, gid.val),
				 BPF_CORE_READ(new, uid.val), BPF_CORE_READ(new, gid.val));
}

/* Stand-ins on kernels without BPF trampolines: the same records from tracepoints. */

/*
 * A credential commit replaces the task's cred pointer. The entry of a
 * credential-changing call keeps the pointer and the ids it held; the exit
 * reports a change exactly when the pointer differs, as commit_creds would
 * have been seen. The pointer is only compared, never read.
 */
struct creds_before {
	const struct cred *cred;
	__u32 uid;
	__u32 gid;
};

DECLARE_PER_THREAD_MAP(creds_in_flight, struct creds_before);

static __always_inline int remember_creds(void)
{
	struct task_struct *task;
	struct creds_before before;
	__u64 thread = bpf_get_current_pid_tgid();

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETPROCESSATTR))
		return 0;
	task = (struct task_struct *)bpf_get_current_task();
	before.cred = BPF_CORE_READ(task, cred);
	before.uid = BPF_CORE_READ(task, cred, uid.val);
	before.gid = BPF_CORE_READ(task, cred, gid.val);
	bpf_map_update_elem(&creds_in_flight, &thread, &before, BPF_ANY);
	return 0;
}

static __always_inline int report_changed_creds(void)
{
	struct task_struct *task;
	struct creds_before *found, before;
	__u64 thread = bpf_get_current_pid_tgid();

	found = bpf_map_lookup_elem(&creds_in_flight, &thread);
	if (!found)
		return 0;
	before = *found;
	bpf_map_delete_elem(&creds_in_flight, &thread);
	task = (struct task_struct *)bpf_get_current_task();
	if (BPF_CORE_READ(task, cred) == before.cred)
		return 0;
	return emit_creds_change(before.uid, before.gid, BPF_CORE_READ(task, cred, uid.val),
				 BPF_CORE_READ(task, cred, gid.val));
}

#define CRED_CHANGE_PROGRAMS(call)                                             \
	SEC("tp/syscalls/sys_enter_" #call)                                    \
	int CRED_CHANGE_ENTRY(call)(void *ctx)                                 \
	{                                                                      \
		return remember_creds();                                       \
	}                                                                      \
	SEC("tp/syscalls/sys_exit_" #call)                                     \
	int CRED_CHANGE_EXIT(call)(void *ctx)                                  \
	{                                                                      \
		return report_changed_creds();                                 \
	}

CRED_CHANGE_CALLS(CRED_CHANGE_PROGRAMS)
