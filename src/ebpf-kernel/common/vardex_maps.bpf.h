/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/* Maps, globals and record helpers every probe object shares. */
#ifndef VARDEX_MAPS_BPF_H
#define VARDEX_MAPS_BPF_H

#include "vmlinux.h"
#include <bpf/bpf_helpers.h>
#include "ebpf_types.h"

char LICENSE[] SEC("license") = "Dual BSD/GPL";

struct {
	__uint(type, BPF_MAP_TYPE_RINGBUF);
	__uint(max_entries, 1 << 20); /* resized by the loader before load */
} rb SEC(".maps");

/* Entry 0: enabled-topic mask written by user space. Entry 1 is unused. */
struct {
	__uint(type, BPF_MAP_TYPE_ARRAY);
	__uint(max_entries, 2);
	__type(key, __u32);
	__type(value, __s32);
} topic_map SEC(".maps");

/* Failed ring reservations, per CPU so the hot path needs no atomics. */
struct {
	__uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
	__uint(max_entries, 1);
	__type(key, __u32);
	__type(value, __u64);
} lost_events SEC(".maps");

int key = 0;

/* True when none of the bits in `flag` is enabled in topic_map. */
static __always_inline bool is_disable(int flag)
{
	int *mask = bpf_map_lookup_elem(&topic_map, &key);

	return !mask || !(*mask & flag);
}

static __always_inline struct ebpf_event *reserve_event(void)
{
	struct ebpf_event *e = bpf_ringbuf_reserve(&rb, sizeof(*e), 0);

	if (!e) {
		__u32 slot = 0;
		__u64 *lost = bpf_map_lookup_elem(&lost_events, &slot);

		if (lost)
			(*lost)++;
	}
	return e;
}

/* Writes a literal into a 32-byte text field, NUL-padding the rest. */
#define set_text(field, literal)                                               \
	do {                                                                   \
		_Static_assert(sizeof(literal) <= sizeof(field), #field);      \
		__builtin_memset((field), 0, sizeof(field));                   \
		__builtin_memcpy((field), (literal), sizeof(literal));         \
	} while (0)

#define set_status(e, failed)                                                  \
	do {                                                                   \
		if (failed)                                                    \
			set_text((e)->status, "failed");                       \
		else                                                           \
			__builtin_memset((e)->status, 0, sizeof((e)->status)); \
	} while (0)

#endif /* VARDEX_MAPS_BPF_H */
