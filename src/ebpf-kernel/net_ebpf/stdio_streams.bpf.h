/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/*
 * What stands behind a task's standard input, output and error: the kernel's
 * view of whether a shell there may be wired to the network.
 */
#ifndef VARDEX_STDIO_STREAMS_BPF_H
#define VARDEX_STDIO_STREAMS_BPF_H

#include "descriptors.bpf.h"

#define VARDEX_S_IFMT 0170000
#define VARDEX_S_IFSOCK 0140000
#define VARDEX_S_IFIFO 0010000

/* The IPv4 or IPv6 socket behind `file`, or NULL. */
static __always_inline struct sock *network_socket_of(struct file *file)
{
	struct socket *sock;
	struct sock *sk;
	__u16 family;

	if (!file || (BPF_CORE_READ(file, f_inode, i_mode) & VARDEX_S_IFMT) != VARDEX_S_IFSOCK)
		return NULL;
	/* A socket's file keeps its struct socket as private data. */
	sock = BPF_CORE_READ(file, private_data);
	sk = BPF_CORE_READ(sock, sk);
	family = BPF_CORE_READ(sk, __sk_common.skc_family);
	return family == VARDEX_AF_INET || family == VARDEX_AF_INET6 ? sk : NULL;
}

/*
 * A connection made while descriptor 0, 1 or 2 is a pipe or a network socket
 * may carry a shell, through its relatives or itself: only such connections
 * get the reverse-shell check at connect time. A socket moved onto them later
 * is noticed by the stdio_socket programs.
 */
static __always_inline bool stdio_may_carry_a_shell(void)
{
#pragma unroll
	for (int fd = 0; fd < 3; fd++) {
		struct file *file = file_of_fd(fd);

		if (!file)
			continue;
		if ((BPF_CORE_READ(file, f_inode, i_mode) & VARDEX_S_IFMT) == VARDEX_S_IFIFO ||
		    network_socket_of(file))
			return true;
	}
	return false;
}

#endif /* VARDEX_STDIO_STREAMS_BPF_H */
