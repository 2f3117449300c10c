/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/* Permission texts and inode times. */
#ifndef VARDEX_INODES_BPF_H
#define VARDEX_INODES_BPF_H

#include <bpf/bpf_core_read.h>

/* Kernels before 6.11 keep the inode times as timespec64; 6.6 to 6.10 name the change time __i_ctime. */
struct inode___timespec {
	struct timespec64 i_atime;
	struct timespec64 i_mtime;
	struct timespec64 i_ctime;
	struct timespec64 __i_ctime;
} __attribute__((preserve_access_index));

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

#endif /* VARDEX_INODES_BPF_H */
