/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/* Names, paths, permission texts and inode times for the file probes. */
#ifndef VARDEX_FILE_HELPERS_BPF_H
#define VARDEX_FILE_HELPERS_BPF_H

#include <bpf/bpf_core_read.h>

#define VARDEX_O_WRONLY 01
#define VARDEX_O_RDWR 02
#define VARDEX_O_CREAT 0100
#define VARDEX_O_APPEND 02000
#define VARDEX_LOOKUP_CREATE 0x200
#define VARDEX_FMODE_CREATED 0x100000
#define VARDEX_S_IFMT 0xF000
#define VARDEX_S_IFIFO 0x1000
#define VARDEX_S_IFCHR 0x2000
#define VARDEX_S_IFBLK 0x6000
#define VARDEX_S_IFREG 0x8000
#define MAX_PATH_LEVELS 20
#define PATH_BUF_HALF (MAX_PERCPU_BUFSIZE / 2)

#define IS_ERR_VALUE(x) ((unsigned long)(void *)(x) >= (unsigned long)-4095)

struct buf_t {
	char buf[MAX_PERCPU_BUFSIZE];
};

/* Work area of the path builder: a path does not fit on the 512-byte stack. */
struct {
	__uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
	__uint(max_entries, 1);
	__type(key, __u32);
	__type(value, struct buf_t);
} bufs SEC(".maps");

/* Kernels before 6.14 keep the short name in d_iname. */
struct dentry___iname {
	unsigned char d_iname[40];
} __attribute__((preserve_access_index));

/* Kernels before 6.11 keep the inode times as timespec64; 6.6 to 6.10 name the change time __i_ctime. */
struct inode___timespec {
	struct timespec64 i_atime;
	struct timespec64 i_mtime;
	struct timespec64 i_ctime;
	struct timespec64 __i_ctime;
} __attribute__((preserve_access_index));

static __always_inline void clear_values(struct ebpf_event *e)
{
	__builtin_memset(e->finfo.value, 0, sizeof(e->finfo.value));
	__builtin_memset(e->finfo.old_value, 0, sizeof(e->finfo.old_value));
}

#define set_marker(e, literal)                                                 \
	do {                                                                   \
		__builtin_memset((e)->finfo.name, 0, 32);                      \
		__builtin_memcpy((e)->finfo.name, (literal), sizeof(literal)); \
	} while (0)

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

/* "rwxr-xr-x" with s for set-id and t for sticky on a set execute bit. */
static __always_inline void permission_text(char *dst, unsigned int mode)
{
	dst[0] = mode & 0400 ? 'r' : '-';
	dst[1] = mode & 0200 ? 'w' : '-';
	dst[2] = mode & 0100 ? (mode & 04000 ? 's' : 'x') : '-';
	dst[3] = mode & 040 ? 'r' : '-';
	dst[4] = mode & 020 ? 'w' : '-';
	dst[5] = mode & 010 ? (mode & 02000 ? 's' : 'x') : '-';
	dst[6] = mode & 04 ? 'r' : '-';
	dst[7] = mode & 02 ? 'w' : '-';
	dst[8] = mode & 01 ? (mode & 01000 ? 't' : 'x') : '-';
	dst[9] = '\0';
}

/*
 * Kernels with multigrain timestamps keep a "queried" flag in the top bit of
 * the change time's nanoseconds; their timestamp tracepoints came with it, so
 * the type of one of them tells the flag is there.
 */
struct trace_event_raw_ctime_ns_xchg___multigrain {
	__u64 ino;
} __attribute__((preserve_access_index));

#define VARDEX_I_CTIME_QUERIED (1U << 31)

static __always_inline __u32 ctime_nsec_without_flags(__u32 nsec)
{
	if (bpf_core_type_exists(struct trace_event_raw_ctime_ns_xchg___multigrain))
		return nsec & ~VARDEX_I_CTIME_QUERIED;
	return nsec;
}

static __always_inline void read_inode_times(struct ebpf_event *e, struct inode *inode)
{
	struct inode___timespec *old = (void *)inode;
	struct timespec64 ts = {};

	if (bpf_core_field_exists(inode->i_atime_sec)) {
		e->atime.tv_sec = BPF_CORE_READ(inode, i_atime_sec);
		e->atime.tv_nsec = BPF_CORE_READ(inode, i_atime_nsec);
		e->mtime.tv_sec = BPF_CORE_READ(inode, i_mtime_sec);
		e->mtime.tv_nsec = BPF_CORE_READ(inode, i_mtime_nsec);
		e->ctime.tv_sec = BPF_CORE_READ(inode, i_ctime_sec);
		e->ctime.tv_nsec = ctime_nsec_without_flags(BPF_CORE_READ(inode, i_ctime_nsec));
		return;
	}
	ts = BPF_CORE_READ(old, i_atime);
	e->atime.tv_sec = ts.tv_sec;
	e->atime.tv_nsec = ts.tv_nsec;
	ts = BPF_CORE_READ(old, i_mtime);
	e->mtime.tv_sec = ts.tv_sec;
	e->mtime.tv_nsec = ts.tv_nsec;
	if (bpf_core_field_exists(old->__i_ctime))
		ts = BPF_CORE_READ(old, __i_ctime);
	else
		ts = BPF_CORE_READ(old, i_ctime);
	e->ctime.tv_sec = ts.tv_sec;
	e->ctime.tv_nsec = ts.tv_nsec;
}

#endif /* VARDEX_FILE_HELPERS_BPF_H */
