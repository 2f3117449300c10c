// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Process creation, program execution, exits, credential changes and id queries. */
#define VARDEX_FULL_COMMON_INFO 1
#include "vardex_maps.bpf.h"
#include "vardex_self_filter.bpf.h"
#include "vardex_common_info.bpf.h"
#include "vardex_syscall_tp.bpf.h"
#include "process_ebpf/cred_change_syscalls.h"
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
	submit_event(e);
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

/* Null on the trampoline route: the caller's comm is still the task's own. */
static __always_inline int emit_bprm_check(struct linux_binprm *bprm, const char *caller_comm)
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
	if (caller_comm) {
		__builtin_memcpy(e->comm, caller_comm, sizeof(e->comm));
		__builtin_memcpy(e->exe, caller_comm, sizeof(e->comm));
	}
	set_text(e->event_name, EVENT_CREATEPROCESS_BPRM_CHECK);
	submit_event(e);
	return 0;
}

SEC("fentry/security_bprm_check")
int BPF_PROG(handle_bprm_check, struct linux_binprm *bprm)
{
	return emit_bprm_check(bprm, NULL);
}

/* Runs for every exiting thread; a signal death carries no exit status here. */
static __always_inline int emit_exit(long code)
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
	submit_event(e);
	return 0;
}

SEC("fentry/do_exit")
int BPF_PROG(handle_exit, long code)
{
	return emit_exit(code);
}

static __always_inline int emit_creds_change(__u32 old_uid, __u32 old_gid, __u32 new_uid, __u32 new_gid)
{
	struct ebpf_event *e = reserve_event();

	if (!e)
		return 0;
	e->process_info.new_uid = new_uid;
	e->process_info.new_gid = new_gid;
	e->process_info.old_uid = old_uid;
	e->process_info.old_gid = old_gid;
	e->type = SETPROCESSATTR;
	set_status(e, false);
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

static __always_inline int emit_id_query(bool is_uid, __u32 id)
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
	if (is_uid) {
		e->uid = id;
		set_text(e->event_name, EVENT_GETPROCESSATTR_UID);
	} else {
		e->gid = id;
		set_text(e->event_name, EVENT_GETPROCESSATTR_GID);
	}
	submit_event(e);
	return 0;
}

/* kuid_t/kgid_t travel by value in one register; the id is its only member. */
SEC("fexit/from_kuid_munged")
int BPF_PROG(handle_getuid, struct user_namespace *target, __u32 kuid, uid_t ret)
{
	return emit_id_query(true, ret);
}

SEC("fexit/from_kgid_munged")
int BPF_PROG(handle_getgid, struct user_namespace *target, __u32 kgid, gid_t ret)
{
	return emit_id_query(false, ret);
}

/*
 * Alternatives for kernels without BPF trampolines: the same records from
 * tracepoints. The loader attaches them only where the program they stand in
 * for cannot load.
 */

/*
 * The caller's comm, kept at the entry of an execution: by the time it has
 * succeeded the task carries the new program's name. Keyed by the calling
 * thread, which the exec tracepoint names even after a secondary thread's
 * exec has taken the leader's id.
 */
struct exec_caller {
	char comm[COMM_SIZE];
};

DECLARE_PER_THREAD_MAP(exec_callers, struct exec_caller);

static __always_inline int keep_exec_caller(void)
{
	__u64 thread = bpf_get_current_pid_tgid();
	struct exec_caller caller = {};

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(CREATPROCESS))
		return 0;
	bpf_get_current_comm(caller.comm, sizeof(caller.comm));
	bpf_map_update_elem(&exec_callers, &thread, &caller, BPF_ANY);
	return 0;
}

SEC("tp/syscalls/sys_enter_execve")
int keep_execve_caller_tp(void *ctx)
{
	return keep_exec_caller();
}

SEC("tp/syscalls/sys_enter_execveat")
int keep_execveat_caller_tp(void *ctx)
{
	return keep_exec_caller();
}

/* Only successful executions reach this point, once per execution (a script
 * names its interpreter); the header already shows the new program. Without a
 * kept comm (the topic was enabled during the call) the new name stands. */
SEC("raw_tp/sched_process_exec")
int BPF_PROG(handle_bprm_check_tp, struct task_struct *task, pid_t old_pid, struct linux_binprm *bprm)
{
	__u64 thread = (bpf_get_current_pid_tgid() & ~0xffffffffULL) | (__u32)old_pid;
	struct exec_caller *found = bpf_map_lookup_elem(&exec_callers, &thread);
	struct exec_caller caller;

	if (!found)
		return emit_bprm_check(bprm, NULL);
	caller = *found;
	bpf_map_delete_elem(&exec_callers, &thread);
	return emit_bprm_check(bprm, caller.comm);
}

/* do_exit stores its code in the task before this tracepoint. */
SEC("tp/sched/sched_process_exit")
int handle_exit_tp(void *ctx)
{
	struct task_struct *task = (struct task_struct *)bpf_get_current_task();

	return emit_exit(BPF_CORE_READ(task, exit_code));
}

/* The queries that return the id itself; other reports of ids go unseen. */
SEC("tp/syscalls/sys_exit_getuid")
int handle_getuid_tp(struct syscall_exit_record *ctx)
{
	return emit_id_query(true, ctx->ret);
}

SEC("tp/syscalls/sys_exit_geteuid")
int handle_geteuid_tp(struct syscall_exit_record *ctx)
{
	return emit_id_query(true, ctx->ret);
}

SEC("tp/syscalls/sys_exit_getgid")
int handle_getgid_tp(struct syscall_exit_record *ctx)
{
	return emit_id_query(false, ctx->ret);
}

SEC("tp/syscalls/sys_exit_getegid")
int handle_getegid_tp(struct syscall_exit_record *ctx)
{
	return emit_id_query(false, ctx->ret);
}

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
	int creds_##call##_enter(void *ctx)                                    \
	{                                                                      \
		return remember_creds();                                       \
	}                                                                      \
	SEC("tp/syscalls/sys_exit_" #call)                                     \
	int creds_##call##_exit(void *ctx)                                     \
	{                                                                      \
		return report_changed_creds();                                 \
	}

CRED_CHANGE_SYSCALLS(CRED_CHANGE_PROGRAMS)
