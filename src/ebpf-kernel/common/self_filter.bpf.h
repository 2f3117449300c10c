/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/* The agent's own activity is never reported: the loader writes its pid here. */
#ifndef VARDEX_SELF_FILTER_BPF_H
#define VARDEX_SELF_FILTER_BPF_H

const volatile int vardex_pid __weak = -1;

#define RETURN_ZERO_IF_OURSELF                                                 \
	do {                                                                   \
		if ((int)(bpf_get_current_pid_tgid() >> 32) == vardex_pid)     \
			return 0;                                              \
	} while (0)

#endif /* VARDEX_SELF_FILTER_BPF_H */
