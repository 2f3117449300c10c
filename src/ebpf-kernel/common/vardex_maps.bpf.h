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

/* Events that found no slot or no room in the ring, per CPU so the hot path needs no atomics. */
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

static __always_inline void count_lost_event(void)
{
	__u32 slot = 0;
	__u64 *lost = bpf_map_lookup_elem(&lost_events, &slot);

	if (lost)
		(*lost)++;
}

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
	__u32 raw_old_value; /* bytes of raw data in finfo.old_value; 0 when it holds text */
	__u32 pad;
};

struct record_buf {
	char bytes[RECORD_BUF_SIZE];
};

struct {
	__uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
	__uint(max_entries, EVENT_SLOTS);
	__type(key, __u32);
	__type(value, struct event_scratch);
} event_slots SEC(".maps");

struct {
	__uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
	__uint(max_entries, EVENT_SLOTS);
	__type(key, __u32);
	__type(value, struct record_buf);
} record_bufs SEC(".maps");

/* Nothing an earlier event wrote can reach this one's record: every number is
 * zeroed and every text emptied (only text up to its NUL leaves the slot). */
__noinline int vardex_clear_slot(__u32 slot)
{
	struct event_scratch *s = bpf_map_lookup_elem(&event_slots, &slot);
	char *e;

	if (!s)
		return 0;
	e = (char *)&s->event;
#define VARDEX_CLEAR_SPAN(first, last) \
	__builtin_memset(e + __builtin_offsetof(struct ebpf_event, first), 0, VARDEX_SPAN_SIZE(first, last));
	VARDEX_RECORD_SPANS(VARDEX_CLEAR_SPAN)
#undef VARDEX_CLEAR_SPAN
#define VARDEX_CLEAR_TEXT(id, member) s->event.member[0] = '\0';
	VARDEX_RECORD_TEXTS(VARDEX_CLEAR_TEXT)
#undef VARDEX_CLEAR_TEXT
	s->raw_old_value = 0;
	return 0;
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
static __always_inline struct ebpf_event *reserve_event(void)
{
	struct ebpf_event *e = take_slot(0);

	if (!e)
		e = take_slot(1);
	if (!e)
		count_lost_event();
	return e;
}

/* finfo.old_value holds `length` bytes of raw data rather than text. */
static __always_inline void keep_raw_old_value(struct ebpf_event *e, __u32 length)
{
	((struct event_scratch *)e)->raw_old_value = length;
}

/* One text entry unless the field is empty; the checks on `at` prove the bounds. */
static __always_inline __u64 put_text(char *out, __u64 at, __u16 id, const char *field, __u32 width)
{
	struct vardex_text_head *head;
	long copied;

	if (!field[0] || at > RECORD_BUF_SIZE - sizeof(*head) - width - 1)
		return at;
	copied = bpf_probe_read_kernel_str(out + at + sizeof(*head), width + 1, field);
	if (copied <= 1)
		return at;
	head = (struct vardex_text_head *)(out + at);
	head->field = id;
	head->length = copied - 1;
	return at + sizeof(*head) + copied - 1;
}

static __always_inline __u64 put_raw(char *out, __u64 at, __u16 id, const char *field, __u32 length)
{
	struct vardex_text_head *head;

	if (length == 0 || length > MAX_SIZE || at > RECORD_BUF_SIZE - sizeof(*head) - MAX_SIZE)
		return at;
	if (bpf_probe_read_kernel(out + at + sizeof(*head), length, field) != 0)
		return at;
	head = (struct vardex_text_head *)(out + at);
	head->field = id;
	head->length = length;
	return at + sizeof(*head) + length;
}

/* Writes the slot's event into the ring as a compact record; a full ring counts as lost. */
__noinline int vardex_output_slot(__u32 slot)
{
	struct event_scratch *s = bpf_map_lookup_elem(&event_slots, &slot);
	struct record_buf *b = bpf_map_lookup_elem(&record_bufs, &slot);
	const char *e;
	__u64 at = 0;

	if (!s || !b)
		return -1;
	e = (const char *)&s->event;
#define VARDEX_PUT_SPAN(first, last)                                                                  \
	__builtin_memcpy(&b->bytes[at], e + __builtin_offsetof(struct ebpf_event, first),           \
			 VARDEX_SPAN_SIZE(first, last));                                              \
	at += VARDEX_SPAN_SIZE(first, last);
	VARDEX_RECORD_SPANS(VARDEX_PUT_SPAN)
#undef VARDEX_PUT_SPAN
#define VARDEX_PUT_TEXT(id, member)                                                                   \
	if ((id) == VARDEX_TEXT_OLD_VALUE && s->raw_old_value)                                        \
		at = put_raw(b->bytes, at, id, s->event.member, s->raw_old_value);                    \
	else                                                                                          \
		at = put_text(b->bytes, at, id, s->event.member, sizeof(s->event.member));
	VARDEX_RECORD_TEXTS(VARDEX_PUT_TEXT)
#undef VARDEX_PUT_TEXT
	if (at > RECORD_BUF_SIZE)
		return -1;
	return bpf_ringbuf_output(&rb, b->bytes, at, 0);
}

static __always_inline void submit_event(struct ebpf_event *e)
{
	struct event_scratch *s = (struct event_scratch *)e;

	if (vardex_output_slot(s->slot) != 0)
		count_lost_event();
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

#endif /* VARDEX_MAPS_BPF_H */
