// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* The record functions every object links: one copy each, verified once. */
#include "maps.bpf.h"

char LICENSE[] SEC("license") = "Dual BSD/GPL";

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
	s->raw_argv = 0;
	s->raw_envp = 0;
	s->user_argv = 0;
	s->user_envp = 0;
	return 0;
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

static __always_inline __u64 put_raw(char *out, __u64 at, __u16 id, const char *field, __u32 length, __u32 width)
{
	struct vardex_text_head *head;

	if (length == 0 || length > width || at > RECORD_BUF_SIZE - sizeof(*head) - width)
		return at;
	if (bpf_probe_read_kernel(out + at + sizeof(*head), length, field) != 0)
		return at;
	head = (struct vardex_text_head *)(out + at);
	head->field = id;
	head->length = length;
	return at + sizeof(*head) + length;
}

/*
 * Raw bytes read from the current task's memory straight into the record. The
 * length is bounded by one comparison of its own register: folded with the
 * test for 0 into one unsigned range check, older verifiers lose the bound.
 */
static __always_inline __u64 put_user_raw(char *out, __u64 at, __u16 id, __u64 address, __u32 length, __u32 width)
{
	struct vardex_text_head *head;

	if (length > width || at > RECORD_BUF_SIZE - sizeof(*head) - width)
		return at;
	if (bpf_probe_read_user(out + at + sizeof(*head), length, (const void *)address) != 0 || length == 0)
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
#define VARDEX_RAW_LENGTH(id)                                                                         \
	((id) == VARDEX_TEXT_OLD_VALUE ? s->raw_old_value                                             \
	 : (id) == VARDEX_TEXT_ARGV    ? s->raw_argv                                                  \
	 : (id) == VARDEX_TEXT_ENVP    ? s->raw_envp                                                  \
				       : 0)
#define VARDEX_USER_ADDRESS(id)                                                                       \
	((id) == VARDEX_TEXT_ARGV ? s->user_argv : (id) == VARDEX_TEXT_ENVP ? s->user_envp : 0)
#define VARDEX_PUT_TEXT(id, member)                                                                   \
	if (VARDEX_USER_ADDRESS(id))                                                                  \
		at = put_user_raw(b->bytes, at, id, VARDEX_USER_ADDRESS(id), VARDEX_RAW_LENGTH(id),    \
				  sizeof(s->event.member));                                           \
	else if (VARDEX_RAW_LENGTH(id))                                                               \
		at = put_raw(b->bytes, at, id, s->event.member, VARDEX_RAW_LENGTH(id),                 \
			     sizeof(s->event.member));                                                \
	else                                                                                          \
		at = put_text(b->bytes, at, id, s->event.member, sizeof(s->event.member));
	VARDEX_RECORD_TEXTS(VARDEX_PUT_TEXT)
#undef VARDEX_PUT_TEXT
#undef VARDEX_USER_ADDRESS
#undef VARDEX_RAW_LENGTH
	if (s->event.net_info.ipv6)
		at = put_raw(b->bytes, at, VARDEX_ENTRY_NET6, (const char *)&s->event.net6, sizeof(s->event.net6),
			     sizeof(s->event.net6));
	if (at > RECORD_BUF_SIZE)
		return -1;
	return bpf_ringbuf_output(&rb, b->bytes, at, 0);
}
