/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/*
 * What the file probes' system-call tracepoint programs need: the call's
 * arguments at its exit, the file behind a descriptor, the last component of
 * a path as user space passed it, and link names kept from a call's entry to
 * its exit.
 */
#ifndef VARDEX_FILE_SYSCALL_HELPERS_BPF_H
#define VARDEX_FILE_SYSCALL_HELPERS_BPF_H

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_tracing.h>

#define EBADF 9
#define EFAULT 14
#define EEXIST 17
#define ENOTDIR 20
#define EMFILE 24
#define ENAMETOOLONG 36
#define ELOOP 40
#define ENOENT 2

#define VARDEX_O_PATH 010000000
/* What an O_PATH open keeps of its flags. */
#define VARDEX_O_PATH_KEEPS (VARDEX_O_PATH | 0200000 | 0400000 | 02000000)
#define VARDEX_AT_REMOVEDIR 0x200
#define NAME_MAX_LEN 256

/* Layout of every syscalls:sys_enter_* tracepoint record. */
struct syscall_enter_record {
	__u64 common;
	int syscall_nr;
	long args[6];
};

/* The registers user space made the call with; an exit record carries only the result. */
static __always_inline struct pt_regs *syscall_regs(void)
{
	return (struct pt_regs *)bpf_task_pt_regs(bpf_get_current_task_btf());
}

#define SYSCALL_ARG1(regs) PT_REGS_PARM1_CORE_SYSCALL(regs)
#define SYSCALL_ARG2(regs) PT_REGS_PARM2_CORE_SYSCALL(regs)
#define SYSCALL_ARG3(regs) PT_REGS_PARM3_CORE_SYSCALL(regs)
#define SYSCALL_ARG4(regs) PT_REGS_PARM4_CORE_SYSCALL(regs)
#define SYSCALL_ARG5(regs) PT_REGS_PARM5_CORE_SYSCALL(regs)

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
 * Failures found while the path is resolved: the kernel function the
 * trampoline program watches is never reached, so nothing is reported.
 */
static __always_inline bool failed_resolving(long ret)
{
	return ret == -ENOENT || ret == -ENOTDIR || ret == -ELOOP || ret == -ENAMETOOLONG ||
	       ret == -EFAULT || ret == -EBADF;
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
} names_in_flight SEC(".maps");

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

#endif /* VARDEX_FILE_SYSCALL_HELPERS_BPF_H */
