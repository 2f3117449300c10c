// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/*
 * The command line of an attribute tool, sent on this object's ring as the
 * tool starts. The tool's changes follow on the same ring, so the agent has
 * read the command that names their file before it reaches them, however
 * far behind the other rings are.
 */
#include "file_record.bpf.h"
#include "program_lists.bpf.h"

/* setfacl, setfattr, or a name beginning with fenra. */
static __always_inline bool is_attribute_tool(const char *c)
{
	if (c[0] == 'f')
		return c[1] == 'e' && c[2] == 'n' && c[3] == 'r' && c[4] == 'a';
	if (c[0] != 's' || c[1] != 'e' || c[2] != 't' || c[3] != 'f' || c[4] != 'a')
		return false;
	return (c[5] == 'c' && c[6] == 'l' && c[7] == '\0') || (c[5] == 't' && c[6] == 't' && c[7] == 'r' && c[8] == '\0');
}

SEC("raw_tp/sched_process_exec")
int BPF_PROG(handle_attribute_tool_exec, struct task_struct *task, pid_t old_pid, struct linux_binprm *bprm)
{
	char comm[COMM_SIZE] = {};
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETFILEATTR))
		return 0;
	bpf_get_current_comm(comm, sizeof(comm));
	if (!is_attribute_tool(comm))
		return 0;
	e = begin_event(SETFILEATTR, false);
	if (!e)
		return 0;
	set_text(e->event_name, EVENT_ATTRIBUTE_TOOL);
	keep_program_lists(e, task);
	finish_event(e);
	return 0;
}
