// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/*
 * A network socket becoming a task's standard input, output or error: by
 * dup2, dup3 or dup onto descriptor 0, 1 or 2, or an exec whose 0, 1 or 2
 * already is one. That is the moment a shell wired to the network appears,
 * however long after its connect: the record is sent whatever the
 * subscriptions, for the reverse-shell check alone, and is never a line.
 */
#include "net_record.bpf.h"
#include "stdio_streams.bpf.h"

/* True when a record was sent. */
static __always_inline bool report_stdio_socket(int fd)
{
	struct file *file = file_of_fd(fd);
	struct sock *sk = network_socket_of(file);
	struct net_addresses addresses = {};
	struct ebpf_event *e;

	if (!sk)
		return false;
	e = begin_event(CONNECTNET, false);
	if (!e)
		return true;
	set_text(e->event_name, EVENT_STDIO_SOCKET);
	get_common_info(e);
	socket_addresses(sk, BPF_CORE_READ(sk, sk_protocol), &addresses);
	set_addresses(e, &addresses);
	e->finfo.inode = BPF_CORE_READ(file, f_inode, i_ino);
	submit_event(e);
	return true;
}

static __always_inline int check_new_descriptor(long fd)
{
	if (fd >= 0 && fd <= 2)
		report_stdio_socket(fd);
	return 0;
}

SEC("tp/syscalls/sys_exit_dup2")
int stdio_dup2_exit(struct syscall_exit_record *ctx)
{
	return check_new_descriptor(ctx->ret);
}

SEC("tp/syscalls/sys_exit_dup3")
int stdio_dup3_exit(struct syscall_exit_record *ctx)
{
	return check_new_descriptor(ctx->ret);
}

SEC("tp/syscalls/sys_exit_dup")
int stdio_dup_exit(struct syscall_exit_record *ctx)
{
	return check_new_descriptor(ctx->ret);
}

/* One record per exec: the first of 0, 1, 2 that is a network socket. */
SEC("tp/sched/sched_process_exec")
int stdio_exec(void *ctx)
{
#pragma unroll
	for (int fd = 0; fd < 3; fd++)
		if (report_stdio_socket(fd))
			break;
	return 0;
}
