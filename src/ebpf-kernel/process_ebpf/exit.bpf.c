// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Exits of threads and processes. */
#include "process_record.bpf.h"

/* Runs for every exiting thread; a signal death carries no exit status here. */
static __always_inline int emit_exit(long code)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(DESTROYPROCESS))
		return 0;
	e = begin_event(DESTROYPROCESS, false);
	if (!e)
		return 0;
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

/* Stand-ins on kernels without BPF trampolines: the same records from tracepoints. */

/* do_exit stores its code in the task before this tracepoint. */
SEC("tp/sched/sched_process_exit")
int handle_exit_tp(void *ctx)
{
	struct task_struct *task = (struct task_struct *)bpf_get_current_task();

	return emit_exit(BPF_CORE_READ(task, exit_code));
}
