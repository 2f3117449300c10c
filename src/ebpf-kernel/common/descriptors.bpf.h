/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/* What a descriptor of the current task stands for. */
#ifndef VARDEX_DESCRIPTORS_BPF_H
#define VARDEX_DESCRIPTORS_BPF_H

#include <bpf/bpf_core_read.h>

/* The file behind a descriptor of the current task; NULL when none is open there. */
static __always_inline struct file *file_of_fd(long fd)
{
	struct task_struct *task = (struct task_struct *)bpf_get_current_task();
	struct fdtable *fdt = BPF_CORE_READ(task, files, fdt);
	struct file **table;
	struct file *file = NULL;

	if (fd < 0 || fd >= BPF_CORE_READ(fdt, max_fds))
		return NULL;
	table = BPF_CORE_READ(fdt, fd);
	bpf_probe_read_kernel(&file, sizeof(file), &table[fd]);
	return file;
}

static __always_inline struct dentry *dentry_of_fd(long fd)
{
	struct file *file = file_of_fd(fd);

	return file ? BPF_CORE_READ(file, f_path.dentry) : NULL;
}

/* The *at calls name the file by their descriptor alone with AT_EMPTY_PATH and an empty path. */
#define VARDEX_AT_EMPTY_PATH 0x1000
#define VARDEX_AT_FDCWD -100

static __always_inline struct dentry *entry_of_empty_path(long fd, long path, long at_flags)
{
	char first = 1;

	if (!(at_flags & VARDEX_AT_EMPTY_PATH))
		return NULL;
	bpf_probe_read_user(&first, sizeof(first), (const void *)path);
	return first ? NULL : dentry_of_fd(fd);
}

/* The file a call names by its descriptor: no path, or an empty one with AT_EMPTY_PATH. */
static __always_inline struct dentry *entry_named_by_fd(long fd, long path, long at_flags)
{
	return path ? entry_of_empty_path(fd, path, at_flags) : dentry_of_fd(fd);
}

#endif /* VARDEX_DESCRIPTORS_BPF_H */
