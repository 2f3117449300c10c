/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/*
 * What every operation of the file object shares: flag and mode bits, results
 * that mean the operation was never tried, and the attribute record.
 */
#ifndef VARDEX_FILE_RECORD_BPF_H
#define VARDEX_FILE_RECORD_BPF_H

#include "record.bpf.h"
#include "gate.bpf.h"
#include "self_filter.bpf.h"
#include "syscall_args.bpf.h"
#include "descriptors.bpf.h"
#include "paths.bpf.h"
#include "inodes.bpf.h"
#include <bpf/bpf_tracing.h>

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

#define IS_ERR_VALUE(x) ((unsigned long)(void *)(x) >= (unsigned long)-4095)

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
 * Argument counts and return types of the deletion and folder functions differ between kernels (7.x adds
 * a delegation argument, 6.15 made vfs_mkdir return a dentry), so the result
 * is read through the helper rather than by position.
 */
static __always_inline bool int_result_failed(void *ctx)
{
	__u64 ret = 0;

	bpf_get_func_ret(ctx, &ret);
	return (int)ret != 0;
}

/* An attribute record: the entry's name and a marker or attribute name. */
/*
 * The changed file's device and inode, by which the agent pairs the start
 * and end of one change; left zero without an entry (a call by path on the
 * tracepoint route), where the name the call passed stands in.
 */
static __always_inline void set_file_identity(struct ebpf_event *e, struct dentry *dentry)
{
	struct inode *inode = dentry ? BPF_CORE_READ(dentry, d_inode) : NULL;
	dev_t dev;

	if (!inode)
		return;
	dev = BPF_CORE_READ(inode, i_sb, s_dev);
	e->major = dev >> 20;
	e->minor = dev & 0xFFFFF;
	e->finfo.inode = BPF_CORE_READ(inode, i_ino);
}

static __always_inline struct ebpf_event *begin_attr_event(bool failed)
{
	struct ebpf_event *e = begin_event(SETFILEATTR, failed);

	if (e)
		clear_values(e);
	return e;
}

#endif /* VARDEX_FILE_RECORD_BPF_H */
