/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/* A new program's arguments and environment, read at exec from its own memory. */
#ifndef VARDEX_PROGRAM_LISTS_BPF_H
#define VARDEX_PROGRAM_LISTS_BPF_H

#include "record.bpf.h"

/*
 * The bytes of the list the kernel laid out between start and end (each
 * string with its NUL), at most a MAX_TEXT_SIZE field's; sets `cut` in
 * cut_texts when the list was longer.
 */
static __always_inline __u32 program_list_length(__u64 start, __u64 end, __u32 cut, __u32 *cut_texts)
{
	__u64 length = end > start ? end - start : 0;

	if (length > MAX_TEXT_SIZE) {
		*cut_texts |= cut;
		length = MAX_TEXT_SIZE;
	}
	return length;
}

/* The lists of the program the current task runs, as raw lists of the record,
 * read from its memory only when the record is written. */
static __always_inline void keep_program_lists(struct ebpf_event *e, struct task_struct *task)
{
	struct mm_struct *mm = BPF_CORE_READ(task, mm);
	__u32 *cut_texts = &e->process_info.cut_texts;
	__u64 arg_start = BPF_CORE_READ(mm, arg_start), env_start = BPF_CORE_READ(mm, env_start);
	__u32 argv, envp;

	argv = program_list_length(arg_start, BPF_CORE_READ(mm, arg_end), VARDEX_CUT_ARGV, cut_texts);
	envp = program_list_length(env_start, BPF_CORE_READ(mm, env_end), VARDEX_CUT_ENVP, cut_texts);
	keep_user_lists(e, arg_start, argv, env_start, envp);
}

#endif /* VARDEX_PROGRAM_LISTS_BPF_H */
