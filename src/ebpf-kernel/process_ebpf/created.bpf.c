// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Processes created: every fork and every successful exec. */
#include "process_record.bpf.h"

static __always_inline int emit_process_created(const bool from_exec)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(CREATPROCESS))
		return 0;
	e = begin_event(CREATPROCESS, false);
	if (!e)
		return 0;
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
