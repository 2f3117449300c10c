// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Programs about to run, as the kernel checks them. */
#include "process_record.bpf.h"

struct exec_caller {
	char comm[COMM_SIZE];
	struct exe_path exe;
};

/* Null on the trampoline route: the caller is still the task itself. */
static __always_inline int emit_bprm_check(struct linux_binprm *bprm, const struct exec_caller *caller)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(CREATPROCESS))
		return 0;
	e = begin_event(CREATPROCESS, false);
	if (!e)
		return 0;
	bpf_probe_read_kernel_str(e->process_info.bprm_file, sizeof(e->process_info.bprm_file),
				  BPF_CORE_READ(bprm, file, f_path.dentry, d_name.name));
	e->process_info.have_bprm = 1;
	get_common_info(e);
	if (caller) {
		__builtin_memcpy(e->comm, caller->comm, sizeof(e->comm));
		__builtin_memcpy(e->exe, caller->exe.text, sizeof(e->exe));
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

/* Stand-ins on kernels without BPF trampolines: the same records from tracepoints. */

/*
 * The caller's comm and executable, kept at the entry of an execution: by the
 * time it has succeeded the task carries the new program's. Keyed by the
 * calling thread, which the exec tracepoint names even after a secondary
 * thread's exec has taken the leader's id.
 */
DECLARE_PER_THREAD_MAP(exec_callers, struct exec_caller);

static __always_inline int keep_exec_caller(void)
{
	__u64 thread = bpf_get_current_pid_tgid();
	struct exec_caller caller = {};

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(CREATPROCESS))
		return 0;
	bpf_get_current_comm(caller.comm, sizeof(caller.comm));
	vardex_exe_path(&caller.exe);
	bpf_map_update_elem(&exec_callers, &thread, &caller, BPF_ANY);
	return 0;
}
#define EXEC_CALLER_PROGRAM(call)                                              \
	SEC("tp/syscalls/sys_enter_" #call)                                    \
	int EXEC_CALLER_STAND_IN(call)(void *ctx)                              \
	{                                                                      \
		return keep_exec_caller();                                     \
	}

EXEC_CALLS(EXEC_CALLER_PROGRAM)

/* Only successful executions reach this point, once per execution (a script
 * names its interpreter); the header already shows the new program. Without a
 * kept caller (the topic was enabled during the call) the new program stands. */
SEC("raw_tp/sched_process_exec")
int BPF_PROG(handle_bprm_check_tp, struct task_struct *task, pid_t old_pid, struct linux_binprm *bprm)
{
	__u64 thread = (bpf_get_current_pid_tgid() & ~0xffffffffULL) | (__u32)old_pid;
	struct exec_caller *found = bpf_map_lookup_elem(&exec_callers, &thread);

	emit_bprm_check(bprm, found);
	if (found)
		bpf_map_delete_elem(&exec_callers, &thread);
	return 0;
}
