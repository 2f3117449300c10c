/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/*
 * Which records leave the kernel: those of a subscribed topic, and the few
 * listed here that are sent whatever the subscriptions.
 */
#ifndef VARDEX_GATE_BPF_H
#define VARDEX_GATE_BPF_H

#include "maps.bpf.h"

int key __weak = 0;

/* True when none of the bits in `flag` is enabled in topic_map. */
static __always_inline bool is_disable(int flag)
{
	int *mask = bpf_map_lookup_elem(&topic_map, &key);

	return !mask || !(*mask & flag);
}

/* Sent whatever the subscriptions: every execve with its command line, which
 * the agent keeps to name the commands of later records. */
static __always_inline bool always_sent_execve_cmd(void)
{
	return true;
}

/* Sent whatever the subscriptions and the file type: a write that failed for
 * lack of space, which raises the disk-full alert. */
#define VARDEX_ENOSPC 28

static __always_inline bool always_sent_write(long ret)
{
	return ret == -VARDEX_ENOSPC;
}

#endif /* VARDEX_GATE_BPF_H */
