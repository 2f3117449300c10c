/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/*
 * System-call tracepoint records and the per-thread pairing of an entry with
 * its exit, for probes that stand in for fentry/fexit on kernels without BPF
 * trampolines.
 */
#ifndef VARDEX_SYSCALL_TP_BPF_H
#define VARDEX_SYSCALL_TP_BPF_H

/* Layout of every syscalls:sys_exit_* tracepoint record. */
struct syscall_exit_record {
	__u64 common;
	int syscall_nr;
	long ret;
};

/* Entries left behind by a thread that never reaches the exit (exec from a
 * secondary thread changes the thread id) are evicted, never leaked. */
#define PER_THREAD_ENTRIES 10240

#define DECLARE_PER_THREAD_MAP(name, value_type)                               \
	struct {                                                               \
		__uint(type, BPF_MAP_TYPE_LRU_HASH);                           \
		__uint(max_entries, PER_THREAD_ENTRIES);                       \
		__type(key, __u64);                                            \
		__type(value, value_type);                                     \
	} name SEC(".maps")

#endif /* VARDEX_SYSCALL_TP_BPF_H */
