// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Pipes made. */
#include "program_record.bpf.h"
#include "program_ebpf/program_programs.h"

// Both routes, the fexit hook on do_pipe2 and the system-call exit tracepoints, hand the call's
// result here to become one CREATEPIPE record, unless the self filter, a disabled topic or a
// failed begin_event drops it.
static __always_inline int emit_pipe_created(int ret)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(CREATEPIPE))
		return 0;
	// Failed calls are recorded too: a result of 0 passes false, -24 (EMFILE) passes true.
	e = begin_event(CREATEPIPE, ret != 0);
	if (!e)
		return 0;
	get_common_info(e);
	__builtin_memset(e->pipe_name, 0, sizeof(e->pipe_name));
	e->have_pipe = 0;
	set_text(e->event_name, EVENT_CREATEPIPE);
	submit_event(e);
	return 0;
}

SEC("fexit/do_pipe2")
int BPF_PROG(handle_dopipe2, int *fildes, int flags, int ret)
{
	return emit_pipe_created(ret);
}

/* Stand-ins on kernels without BPF trampolines: the same records from tracepoints. */

#define PIPE_STAND_IN_PROGRAM(call)                                            \
	SEC("tp/syscalls/sys_exit_" #call)                                     \
	int PIPE_STAND_IN(call)(struct syscall_exit_record *ctx)               \
	{                                                                      \
		return emit_pipe_created(ctx->ret);                            \
	}

// Narrowing ctx->ret to int is harmless, as 0 and negative errno values fit.
PIPE_CALLS(PIPE_STAND_IN_PROGRAM)
