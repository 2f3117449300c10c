// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Process creation, program execution, exits, credential changes and id queries. */
#define VARDEX_FULL_COMMON_INFO 1
#include "vardex_maps.bpf.h"
#include "vardex_self_filter.bpf.h"
#include "vardex_common_info.bpf.h"
#include <bpf/bpf_tracing.h>

static __always_inline int emit_process_created(const bool from_exec)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(CREATPROCESS))
		return 0;
	e = reserve_event();
	if (!e)
		return 0;
	e->type = CREATPROCESS;
	set_status(e, false);
	e->process_info.have_bprm = 0;
	get_common_info(e);
	if (from_exec)
		set_text(e->event_name, EVENT_CREATEPROCESS_EXEC);
	else
		set_text(e->event_name, EVENT_CREATEPROCESS_FORK);
	bpf_ringbuf_submit(e, 0);
	return 0;
}

SEC("tp/sched/sched_process_exec")
int handle_exec(void *ctx)
{
	return emit_process_created(true);
}

/* Runs in the forking task: the record describes the parent. */
SEC("tp/sched/sched_process_fork")
int handle_fork(void *ctx)
{
	return emit_process_created(false);
}

SEC("fentry/security_bprm_check")
int BPF_PROG(handle_bprm_check, struct linux_binprm *bprm)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(CREATPROCESS))
		return 0;
	e = reserve_event();
	if (!e)
		return 0;
	bpf_probe_read_kernel_str(e->process_info.bprm_file, sizeof(e->process_info.bprm_file),
				  BPF_CORE_READ(bprm, file, f_path.dentry, d_name.name));
	e->process_info.have_bprm = 1;
	e->type = CREATPROCESS;
	set_status(e, false);
	get_common_info(e);
	set_text(e->event_name, EVENT_CREATEPROCESS_BPRM_CHECK);
	bpf_ringbuf_submit(e, 0);
	return 0;
}

/* Runs for every exiting thread; a signal death carries no exit status here. */
SEC("fentry/do_exit")
int BPF_PROG(handle_exit, long code)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(DESTROYPROCESS))
		return 0;
	e = reserve_event();
	if (!e)
		return 0;
	e->type = DESTROYPROCESS;
	set_status(e, false);
	e->process_info.exit_code = (code >> 8) & 0xff;
	get_common_info(e);
	set_text(e->event_name, EVENT_DESTROYPROCESS_EXIT);
	bpf_ringbuf_submit(e, 0);
	return 0;
}

SEC("fentry/commit_creds")
int BPF_PROG(handle_commit_creds, const struct cred *new)
{
	struct task_struct *task;
	struct ebpf_event *e;
	__u32 old_uid, old_gid;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETPROCESSATTR))
		return 0;
	task = (struct task_struct *)bpf_get_current_task();
	old_uid = BPF_CORE_READ(task, cred, uid.val);
	old_gid = BPF_CORE_READ(task, cred, gid.val);
	e = reserve_event();
	if (!e)
		return 0;
	e->process_info.new_uid = BPF_CORE_READ(new, uid.val);
	e->process_info.new_gid = BPF_CORE_READ(new, gid.val);
	e->process_info.old_uid = old_uid;
	e->process_info.old_gid = old_gid;
	e->type = SETPROCESSATTR;
	set_status(e, false);
	get_common_info(e);
	set_text(e->event_name, EVENT_SETPROCESSATTR);
	bpf_ringbuf_submit(e, 0);
	return 0;
}

/* kuid_t/kgid_t travel by value in one register; the id is its only member. */
SEC("fexit/from_kuid_munged")
int BPF_PROG(handle_getuid, struct user_namespace *target, __u32 kuid, uid_t ret)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(GETPROCESSATTR))
		return 0;
	e = reserve_event();
	if (!e)
		return 0;
	e->type = GETPROCESSATTR;
	set_status(e, false);
	get_common_info(e);
	e->uid = ret;
	set_text(e->event_name, EVENT_GETPROCESSATTR_UID);
	bpf_ringbuf_submit(e, 0);
	return 0;
}

SEC("fexit/from_kgid_munged")
int BPF_PROG(handle_getgid, struct user_namespace *target, __u32 kgid, gid_t ret)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(GETPROCESSATTR))
		return 0;
	e = reserve_event();
	if (!e)
		return 0;
	e->type = GETPROCESSATTR;
	set_status(e, false);
	get_common_info(e);
	e->gid = ret;
	set_text(e->event_name, EVENT_GETPROCESSATTR_GID);
	bpf_ringbuf_submit(e, 0);
	return 0;
}
