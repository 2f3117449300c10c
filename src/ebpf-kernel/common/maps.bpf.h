/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/*
 * The maps every probe object shares. Each operation's file includes this
 * header; the maps are weak so that linking the files of one object keeps one
 * copy of each.
 */
#ifndef VARDEX_MAPS_BPF_H
#define VARDEX_MAPS_BPF_H

#include "vmlinux.h"
#include <bpf/bpf_helpers.h>
#include "ebpf_types.h"

struct {
	__uint(type, BPF_MAP_TYPE_RINGBUF);
	__uint(max_entries, 1 << 20); /* resized by the loader before load */
} rb SEC(".maps") __weak;

/* Entry 0: enabled-topic mask written by user space. Entry 1 is unused. */
struct {
	__uint(type, BPF_MAP_TYPE_ARRAY);
	__uint(max_entries, 2);
	__type(key, __u32);
	__type(value, __s32);
} topic_map SEC(".maps") __weak;

/* Events that found no slot or no room in the ring, by topic (ebpf_types.h), per CPU so the
 * hot path needs no atomics. */
struct {
	__uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
	__uint(max_entries, LOST_TOPIC_ENTRIES);
	__type(key, __u32);
	__type(value, __u64);
} lost_events SEC(".maps") __weak;

/*
 * Events are built in a per-CPU slot, off the 512-byte stack, and leave as
 * compact records (ebpf_types.h) of the length they use. A second slot serves
 * a probe that interrupts another on the same CPU (a packet received during a
 * connect).
 */
#define EVENT_SLOTS 2
#define RECORD_BUF_SIZE (VARDEX_RECORD_MAX_SIZE + 8)

struct event_scratch {
	struct ebpf_event event; /* first: a probe's event pointer is its slot's */
	__u32 busy;
	__u32 slot;
	/* Bytes of raw data (not a NUL-ended text) in these fields; 0 for text. */
	__u32 raw_old_value;
	__u32 raw_argv;
	__u32 raw_envp;
	__u32 pad;
	/* When not 0: argv/envp are the raw bytes at this address of the current
	 * task's memory, read straight into the record rather than through the slot. */
	__u64 user_argv;
	__u64 user_envp;
};

struct record_buf {
	char bytes[RECORD_BUF_SIZE];
};

struct {
	__uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
	__uint(max_entries, EVENT_SLOTS);
	__type(key, __u32);
	__type(value, struct event_scratch);
} event_slots SEC(".maps") __weak;

struct {
	__uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
	__uint(max_entries, EVENT_SLOTS);
	__type(key, __u32);
	__type(value, struct record_buf);
} record_bufs SEC(".maps") __weak;

#endif /* VARDEX_MAPS_BPF_H */
