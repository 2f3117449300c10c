// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Queries of the user and group id. */
#include "process_record.bpf.h"

static __always_inline int emit_id_query(bool is_uid, __u32 id)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(GETPROCESSATTR))
		return 0;
	e = begin_event(GETPROCESSATTR, false);
	if (!e)
		return 0;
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

/* Stand-ins on kernels without BPF trampolines: the same records from tracepoints. */

/* The queries that return the id itself; other reports of ids go unseen. */
#define ID_QUERY_PROGRAM(call, is_uid)                                         \
	SEC("tp/syscalls/sys_exit_" #call)                                     \
	int ID_QUERY_STAND_IN(call)(struct syscall_exit_record *ctx)           \
	{                                                                      \
		return emit_id_query(is_uid, ctx->ret);                        \
	}
#define UID_QUERY_PROGRAM(call) ID_QUERY_PROGRAM(call, true)
#define GID_QUERY_PROGRAM(call) ID_QUERY_PROGRAM(call, false)

UID_QUERY_CALLS(UID_QUERY_PROGRAM)
GID_QUERY_CALLS(GID_QUERY_PROGRAM)
