/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/* A new program's arguments and environment, read at exec from its own memory. */
#ifndef VARDEX_PROGRAM_LISTS_BPF_H
#define VARDEX_PROGRAM_LISTS_BPF_H

#include "record.bpf.h"

/*
 * Copies the list the kernel laid out between start and end (each string with
 * its NUL) into a MAX_TEXT_SIZE field; returns the bytes copied and sets `cut`
 * in cut_texts when the list was longer than the field.
 */
static __always_inline __u32 copy_program_list(char *dst, __u64 start, __u64 end, __u32 cut, __u32 *cut_texts)
{
	__u64 length = end > start ? end - start : 0;

	if (length > MAX_TEXT_SIZE) {
		*cut_texts |= cut;
		length = MAX_TEXT_SIZE;
	}
	if (length == 0 || bpf_probe_read_user(dst, length, (const void *)start) != 0)
		return 0;
	return length;
}

/* The lists of the program the current task runs, as raw lists of the record. */
static __always_inline void copy_program_lists(struct ebpf_event *e, struct task_struct *task)
{
	struct mm_struct *mm = BPF_CORE_READ(task, mm);
	__u32 *cut_texts = &e->process_info.cut_texts;
	__u32 argv, envp;

	argv = copy_program_list(e->process_info.argv, BPF_CORE_READ(mm, arg_start), BPF_CORE_READ(mm, arg_end),
				 VARDEX_CUT_ARGV, cut_texts);
	envp = copy_program_list(e->process_info.envp, BPF_CORE_READ(mm, env_start), BPF_CORE_READ(mm, env_end),
				 VARDEX_CUT_ENVP, cut_texts);
	keep_raw_lists(e, argv, envp);
}

#endif /* VARDEX_PROGRAM_LISTS_BPF_H */
