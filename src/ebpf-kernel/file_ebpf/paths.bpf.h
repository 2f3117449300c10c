/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/*
 * Names and paths of directory entries, from the entry or from a path as user
 * space passed it, built in a per-CPU buffer.
 */
#ifndef VARDEX_PATHS_BPF_H
#define VARDEX_PATHS_BPF_H

#include <bpf/bpf_core_read.h>
#include "descriptors.bpf.h"

#define MAX_PATH_LEVELS 20
#define PATH_BUF_HALF (MAX_PERCPU_BUFSIZE / 2)
#define NAME_MAX_LEN 256

struct buf_t {
	char buf[MAX_PERCPU_BUFSIZE];
};

/* Work area of the path builder: a path does not fit on the 512-byte stack. */
struct {
	__uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
	__uint(max_entries, 1);
	__type(key, __u32);
	__type(value, struct buf_t);
} bufs SEC(".maps") __weak;

/* Kernels before 6.14 keep the short name in d_iname. */
struct dentry___iname {
	unsigned char d_iname[40];
} __attribute__((preserve_access_index));

/* The directory entry's name: the last path component. */
static __always_inline void read_entry_name(char *dst, struct dentry *dentry)
{
	bpf_probe_read_kernel_str(dst, MAX_STRING_SIZE, BPF_CORE_READ(dentry, d_name.name));
}

/* The entry's inline name storage, which holds names short enough to fit. */
static __always_inline void read_inline_name(char *dst, struct dentry *dentry)
{
	const void *inline_name;

	if (bpf_core_field_exists(struct dentry___iname, d_iname))
		inline_name = __builtin_preserve_access_index(&((struct dentry___iname *)dentry)->d_iname);
	else
		inline_name = __builtin_preserve_access_index(&dentry->d_shortname.string);
	bpf_probe_read_kernel_str(dst, MAX_STRING_SIZE, inline_name);
}

/*
 * The absolute path within the entry's filesystem, built backwards from the
 * middle of the per-CPU buffer; at most MAX_PATH_LEVELS components. The masks
 * only prove the bounds to the verifier.
 */
static __always_inline void build_dentry_path(char *dst, struct dentry *dentry)
{
	__u32 zero = 0;
	struct buf_t *b = bpf_map_lookup_elem(&bufs, &zero);
	__u32 off = PATH_BUF_HALF;

	if (!b) {
		dst[0] = '\0';
		return;
	}
#pragma unroll
	for (int i = 0; i < MAX_PATH_LEVELS; i++) {
		struct dentry *parent = BPF_CORE_READ(dentry, d_parent);
		__u32 len;
		long sz;

		if (parent == dentry)
			break;
		len = (BPF_CORE_READ(dentry, d_name.len) + 1) & (MAX_STRING_SIZE - 1);
		if (len > off)
			break;
		sz = bpf_probe_read_kernel_str(&b->buf[(off - len) & (PATH_BUF_HALF - 1)], len,
					       BPF_CORE_READ(dentry, d_name.name));
		if (sz <= 1)
			break;
		off -= 1;
		b->buf[off & (MAX_PERCPU_BUFSIZE - 1)] = '/';
		off -= sz - 1;
		dentry = parent;
	}
	if (off == PATH_BUF_HALF) {
		bpf_probe_read_kernel_str(b->buf, MAX_STRING_SIZE, BPF_CORE_READ(dentry, d_name.name));
		off = 0;
	} else {
		off -= 1;
		b->buf[off & (MAX_PERCPU_BUFSIZE - 1)] = '/';
		b->buf[PATH_BUF_HALF - 1] = '\0';
	}
	bpf_probe_read_kernel(dst, MAX_STRING_SIZE, &b->buf[off & (PATH_BUF_HALF - 1)]);
}

/* A backward scan of the path in the per-CPU buffer for its last component. */
struct component_scan {
	__u32 start; /* first byte of the component once the scan ends */
	__u32 end;   /* the byte after it */
};

static long step_back(__u32 index, void *data)
{
	struct component_scan *scan = data;
	__u32 zero = 0;
	struct buf_t *b = bpf_map_lookup_elem(&bufs, &zero);

	if (!b || scan->start == 0)
		return 1;
	if (b->buf[(scan->start - 1) & (MAX_STRING_SIZE - 1)] == '/') {
		if (scan->start != scan->end)
			return 1;
		/* A trailing slash: the component ends before it. */
		scan->end--;
	}
	scan->start--;
	return 0;
}

/*
 * The last component of a path as passed, trailing slashes dropped: what the
 * entry's name reads once the path is resolved, unless the last component is
 * a symbolic link followed, "." or "..".
 */
static __always_inline void read_user_last_component(char *dst, __u32 size, const char *path)
{
	__u32 zero = 0;
	struct buf_t *b = bpf_map_lookup_elem(&bufs, &zero);
	struct component_scan scan;
	long length;

	dst[0] = '\0';
	if (!b)
		return;
	length = bpf_probe_read_user_str(b->buf, MAX_STRING_SIZE, path);
	if (length <= 1)
		return;
	scan.end = scan.start = (length - 1) & (MAX_STRING_SIZE - 1);
	bpf_loop(2 * NAME_MAX_LEN, step_back, &scan, 0);
	b->buf[scan.end & (MAX_STRING_SIZE - 1)] = '\0';
	bpf_probe_read_kernel_str(dst, size, &b->buf[scan.start & (MAX_STRING_SIZE - 1)]);
}

/*
 * The entry's name from the path as passed when there is one, else from the
 * entry. Trampoline programs pass a constant NULL path, so only the entry's
 * branch is compiled into them.
 */
static __always_inline void read_name_of(char *dst, struct dentry *dentry, const char *path)
{
	if (path)
		read_user_last_component(dst, MAX_STRING_SIZE, path);
	else
		read_entry_name(dst, dentry);
}

static __always_inline void read_inline_name_of(char *dst, struct dentry *dentry, const char *path)
{
	if (path)
		read_user_last_component(dst, MAX_STRING_SIZE, path);
	else
		read_inline_name(dst, dentry);
}

/*
 * A path as passed, a relative one behind the path within its filesystem of
 * the directory it is relative to (the working directory, or the one behind
 * `dirfd`): what the entry's path within its filesystem reads when the
 * relative path stays on that directory's filesystem. "." and ".." stay as
 * passed.
 */
static __always_inline void read_user_path_within_fs(char *dst, long dirfd, const char *path)
{
	struct task_struct *task = (struct task_struct *)bpf_get_current_task();
	__u32 zero = 0;
	struct buf_t *b;
	char first = '/';
	long length;
	__u32 end;

	bpf_probe_read_user(&first, sizeof(first), path);
	if (first == '/') {
		bpf_probe_read_user_str(dst, MAX_STRING_SIZE, path);
		return;
	}
	if ((int)dirfd == VARDEX_AT_FDCWD)
		build_dentry_path(dst, BPF_CORE_READ(task, fs, pwd.dentry));
	else
		build_dentry_path(dst, dentry_of_fd(dirfd));
	b = bpf_map_lookup_elem(&bufs, &zero);
	if (!b)
		return;
	length = bpf_probe_read_kernel_str(b->buf, MAX_STRING_SIZE, dst);
	if (length <= 0)
		return;
	end = (length - 1) & (MAX_STRING_SIZE - 1);
	if (end != 1 || b->buf[0] != '/') {
		b->buf[end] = '/';
		end++;
	}
	bpf_probe_read_user_str(&b->buf[end & (MAX_STRING_SIZE - 1)], MAX_STRING_SIZE, path);
	bpf_probe_read_kernel_str(dst, MAX_STRING_SIZE, b->buf);
}

/*
 * The new name of a link or node, kept at the call's entry: the kernel frees
 * its copy before the function returns. One thread is inside at most one such
 * call, so the threads inside one at once bound the entries.
 */
struct captured_name {
	char name[MAX_STRING_SIZE];
};

struct {
	__uint(type, BPF_MAP_TYPE_LRU_HASH);
	__uint(max_entries, 1024);
	__type(key, __u64);
	__type(value, struct captured_name);
} names_in_flight SEC(".maps") __weak;

static __always_inline void capture_name(const char *name, bool from_user)
{
	__u64 thread = bpf_get_current_pid_tgid();
	__u32 zero = 0;
	struct buf_t *b = bpf_map_lookup_elem(&bufs, &zero);

	if (!b)
		return;
	if (from_user)
		bpf_probe_read_user_str(b->buf, MAX_STRING_SIZE, name);
	else
		bpf_probe_read_kernel_str(b->buf, MAX_STRING_SIZE, name);
	bpf_map_update_elem(&names_in_flight, &thread, b->buf, BPF_ANY);
}

#endif /* VARDEX_PATHS_BPF_H */
