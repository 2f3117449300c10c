/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/* The new name of a link or device node, kept from a call's entry to its exit, and their records. */
#ifndef VARDEX_LINK_NAMES_BPF_H
#define VARDEX_LINK_NAMES_BPF_H

#include "file_record.bpf.h"

static __always_inline int keep_link_name(const char *name, bool from_user, int topics)
{
	RETURN_ZERO_IF_OURSELF;
	if (is_disable(topics))
		return 0;
	capture_name(name, from_user);
	return 0;
}

static __always_inline int emit_link(const char *name, bool soft, int ret)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(CREATEFILE))
		return 0;
	e = begin_event(CREATEFILE, ret != 0);
	if (!e)
		return 0;
	if (soft)
		set_text(e->event_name, EVENT_CREATESOFTLINK);
	else
		set_text(e->event_name, EVENT_CREATEHARDLINK);
	bpf_probe_read_kernel_str(e->finfo.filename, sizeof(e->finfo.filename), name);
	finish_event(e);
	return 0;
}

static __always_inline int emit_mknod(const char *name, umode_t mode, int ret)
{
	const unsigned int kind = mode & VARDEX_S_IFMT;
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(CREATEFILE) && is_disable(CREATEPIPE))
		return 0;
	/* Regular files and sockets made by mknod are left to the open and socket paths. */
	if (kind != VARDEX_S_IFIFO && kind != VARDEX_S_IFCHR && kind != VARDEX_S_IFBLK)
		return 0;
	e = begin_event(kind == VARDEX_S_IFIFO ? CREATEPIPE : CREATEFILE, ret != 0);
	if (!e)
		return 0;
	get_common_info(e);
	if (kind == VARDEX_S_IFIFO) {
		set_text(e->event_name, EVENT_CREATEPIPE_MKNOD);
		e->have_pipe = 1;
		__builtin_memset(e->pipe_name, 0, sizeof(e->pipe_name));
		bpf_probe_read_kernel_str(e->pipe_name, sizeof(e->pipe_name), name);
	} else {
		set_text(e->event_name, EVENT_CREATEDEVICE);
	}
	bpf_probe_read_kernel_str(e->finfo.filename, sizeof(e->finfo.filename), name);
	submit_event(e);
	return 0;
}

/*
 * The name kept at the entry; without one (the entry came before the topic
 * was enabled) the function's own copy, which may already be freed.
 */
/*
 * The name kept at the entry: the function frees its own copy before it
 * returns. Without one (the topic was enabled during the call, or the entry
 * was evicted) nothing is reported.
 */
static __always_inline int report_link_or_node(bool node, bool soft, umode_t mode, int ret)
{
	__u64 thread = bpf_get_current_pid_tgid();
	struct captured_name *kept = bpf_map_lookup_elem(&names_in_flight, &thread);

	if (!kept)
		return 0;
	if (node)
		emit_mknod(kept->name, mode, ret);
	else
		emit_link(kept->name, soft, ret);
	bpf_map_delete_elem(&names_in_flight, &thread);
	return 0;
}

/*
 * On the tracepoint route the entry keeps where the new name lies; the exit
 * reads it, once the kernel has read it and so made the memory holding it
 * present.
 */
DECLARE_PER_THREAD_MAP(name_pointers_in_flight, __u64) __weak;

static __always_inline int keep_name_pointer(long name, int topics)
{
	__u64 thread = bpf_get_current_pid_tgid();

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(topics))
		return 0;
	bpf_map_update_elem(&name_pointers_in_flight, &thread, &name, BPF_ANY);
	return 0;
}

static __always_inline int report_link_or_node_by_path(bool node, bool soft, umode_t mode, long ret)
{
	__u64 thread = bpf_get_current_pid_tgid();
	__u64 *name = bpf_map_lookup_elem(&name_pointers_in_flight, &thread);
	__u64 pointer;

	if (!name)
		return 0;
	pointer = *name;
	bpf_map_delete_elem(&name_pointers_in_flight, &thread);
	capture_name((const char *)pointer, true);
	return report_link_or_node(node, soft, mode, ret);
}

#endif /* VARDEX_LINK_NAMES_BPF_H */
