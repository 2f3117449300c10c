/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/*
 * Record building, the same shape in every program: begin_event takes a
 * cleared per-CPU slot, the program fills its fields, finish_event adds the
 * process header and sends the compact record.
 */
#ifndef VARDEX_RECORD_BPF_H
#define VARDEX_RECORD_BPF_H

#include "maps.bpf.h"
#include "task.bpf.h"

/* Defined once, in record.bpf.c, and linked into every object. */
int vardex_clear_slot(__u32 slot);
int vardex_output_slot(__u32 slot);

static __always_inline void count_lost_event(int type)
{
	__u32 slot = LOST_TOPIC_ENTRIES - 1;
	__u64 *lost;

#pragma unroll
	for (int bit = 0; bit < LOST_TOPIC_ENTRIES - 1; bit++)
		if (type == 1 << bit)
			slot = bit;
	lost = bpf_map_lookup_elem(&lost_events, &slot);

	if (lost)
		(*lost)++;
}

static __always_inline struct ebpf_event *take_slot(__u32 slot)
{
	struct event_scratch *s = bpf_map_lookup_elem(&event_slots, &slot);

	if (!s || s->busy)
		return NULL;
	s->busy = 1;
	s->slot = slot;
	vardex_clear_slot(slot);
	return &s->event;
}

/* A cleared event; NULL (counted as lost) when both slots are in use. */
static __always_inline struct ebpf_event *reserve_event(int type)
{
	struct ebpf_event *e = take_slot(0);

	if (!e)
		e = take_slot(1);
	if (!e)
		count_lost_event(type);
	return e;
}

/* finfo.old_value holds `length` bytes of raw data rather than text. */
static __always_inline void keep_raw_old_value(struct ebpf_event *e, __u32 length)
{
	((struct event_scratch *)e)->raw_old_value = length;
}

/* process_info.argv and envp hold `length` bytes of a program's list (ebpf_types.h). */
static __always_inline void keep_raw_lists(struct ebpf_event *e, __u32 argv_length, __u32 envp_length)
{
	((struct event_scratch *)e)->raw_argv = argv_length;
	((struct event_scratch *)e)->raw_envp = envp_length;
}

/*
 * process_info.argv and envp are `length` bytes at these addresses of the
 * current task's memory: they go from there into the record when it is sent,
 * without a copy in the slot. Only for a record sent by the same program run.
 */
static __always_inline void keep_user_lists(struct ebpf_event *e, __u64 argv, __u32 argv_length, __u64 envp,
					    __u32 envp_length)
{
	struct event_scratch *s = (struct event_scratch *)e;

	s->user_argv = argv_length ? argv : 0;
	s->raw_argv = argv ? argv_length : 0;
	s->user_envp = envp_length ? envp : 0;
	s->raw_envp = envp ? envp_length : 0;
}

static __always_inline void submit_event(struct ebpf_event *e)
{
	struct event_scratch *s = (struct event_scratch *)e;

	if (vardex_output_slot(s->slot) != 0)
		count_lost_event(e->type);
	s->busy = 0;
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

/* A cleared record of `type`; NULL when no slot is free (counted as lost). */
static __always_inline struct ebpf_event *begin_event(int type, bool failed)
{
	struct ebpf_event *e = reserve_event(type);

	if (!e)
		return NULL;
	e->type = type;
	set_status(e, failed);
	return e;
}

static __always_inline void finish_event(struct ebpf_event *e)
{
	get_common_info(e);
	submit_event(e);
}

#endif /* VARDEX_RECORD_BPF_H */
