// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Changes of access and modification times. */
#include "file_record.bpf.h"

/* What a call sets, from its arguments; zero where they cannot tell. */
struct given_times {
	struct vardex_timespec atime;
	struct vardex_timespec mtime;
	struct vardex_timespec ctime;
};

/*
 * Times read from the entry's inode; without an entry (a call by path on the
 * tracepoint route) the times the call gave, or zeros.
 */
static __always_inline int emit_utimes(struct dentry *dentry, const char *path, const struct given_times *given,
				       bool at_exit, bool failed)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETFILEATTR))
		return 0;
	e = begin_attr_event(at_exit && failed);
	if (!e)
		return 0;
	set_text(e->event_name, EVENT_SETFILEATTR);
	if (at_exit)
		set_marker(e, "time");
	else
		set_marker(e, "time_start");
	if (dentry) {
		read_inode_times(e, BPF_CORE_READ(dentry, d_inode));
	} else if (given) {
		e->atime = given->atime;
		e->mtime = given->mtime;
		e->ctime = given->ctime;
	} else {
		__builtin_memset(&e->atime, 0, sizeof(e->atime));
		__builtin_memset(&e->mtime, 0, sizeof(e->mtime));
		__builtin_memset(&e->ctime, 0, sizeof(e->ctime));
	}
	read_name_of(e->finfo.filename, dentry, path);
	set_file_identity(e, dentry);
	finish_event(e);
	return 0;
}

SEC("fentry/vfs_utimes")
int BPF_PROG(fentry_vfs_utimes, struct path *path)
{
	return emit_utimes(BPF_CORE_READ(path, dentry), NULL, NULL, false, false);
}

SEC("fexit/vfs_utimes")
int BPF_PROG(fexit_vfs_utimes, struct path *path, struct timespec64 *times, int ret)
{
	return emit_utimes(BPF_CORE_READ(path, dentry), NULL, NULL, true, ret != 0);
}

/* Stand-ins on kernels without BPF trampolines: the same records from system-call tracepoints. */

/*
 * A call by descriptor reports its start at the entry, while the inode still
 * holds the old state. A call by path has no inode to read, so its start is
 * reported at the exit, from a program attached before the one reporting the
 * end: by then the kernel has read the path, so user memory holding it is
 * present, and a path that did not resolve reports nothing, as the kernel
 * function was never reached.
 */

/* CLOCK_TAI less CLOCK_REALTIME, set by the loader: the wall clock from the kernel's TAI clock. */
const volatile __s64 tai_offset_ns = 0;

#define NSEC_PER_SEC 1000000000ULL
#define VARDEX_UTIME_NOW ((1L << 30) - 1)
#define VARDEX_UTIME_OMIT ((1L << 30) - 2)

/* The time the kernel stamps a change with, to within its clock's tick. */
static __always_inline struct vardex_timespec wall_clock_now(void)
{
	__u64 now = bpf_ktime_get_tai_ns() - tai_offset_ns;
	struct vardex_timespec ts = {now / NSEC_PER_SEC, now % NSEC_PER_SEC};

	return ts;
}

/* How each call passes its two times: timespec pairs, timeval pairs, or a utimbuf of seconds. */
enum times_layout { TIMES_TIMESPEC, TIMES_TIMEVAL, TIMES_UTIMBUF };

/* One time as given: "now" for UTIME_NOW, unknown (zero) for UTIME_OMIT, which leaves it as it was. */
static __always_inline struct vardex_timespec given_time(__s64 sec, __s64 nsec, struct vardex_timespec now)
{
	struct vardex_timespec ts = {sec, nsec};

	if (nsec == VARDEX_UTIME_NOW)
		return now;
	if (nsec == VARDEX_UTIME_OMIT)
		ts.tv_sec = ts.tv_nsec = 0;
	return ts;
}

/* The new times of a successful call; no times at all means now for both, and the change time is always now. */
static __always_inline void read_given_times(struct given_times *given, long user_times, enum times_layout layout)
{
	struct vardex_timespec now = wall_clock_now();
	__s64 raw[4] = {};

	given->atime = given->mtime = given->ctime = now;
	if (!user_times)
		return;
	if (layout == TIMES_UTIMBUF) {
		bpf_probe_read_user(raw, 2 * sizeof(raw[0]), (const void *)user_times);
		given->atime.tv_sec = raw[0];
		given->atime.tv_nsec = 0;
		given->mtime.tv_sec = raw[1];
		given->mtime.tv_nsec = 0;
		return;
	}
	bpf_probe_read_user(raw, sizeof(raw), (const void *)user_times);
	if (layout == TIMES_TIMEVAL) {
		given->atime.tv_sec = raw[0];
		given->atime.tv_nsec = raw[1] * 1000;
		given->mtime.tv_sec = raw[2];
		given->mtime.tv_nsec = raw[3] * 1000;
		return;
	}
	given->atime = given_time(raw[0], raw[1], now);
	given->mtime = given_time(raw[2], raw[3], now);
}

static __always_inline int report_utimes_by_fd_start(long fd, long path, long at_flags)
{
	struct dentry *dentry = entry_named_by_fd(fd, path, at_flags);

	return dentry ? emit_utimes(dentry, NULL, NULL, false, false) : 0;
}

/* A call by path has only its arguments: the old times stay zero, the new ones are as given. */
static __always_inline int report_utimes(bool end, long fd, long path, long at_flags, long user_times,
					 enum times_layout layout, long ret)
{
	struct dentry *dentry;
	struct given_times given;

	if (failed_resolving(ret))
		return 0;
	dentry = entry_named_by_fd(fd, path, at_flags);
	if (dentry)
		return end ? emit_utimes(dentry, NULL, NULL, true, ret != 0) : 0;
	if (!end || ret != 0)
		return emit_utimes(NULL, (const char *)path, NULL, end, ret != 0);
	read_given_times(&given, user_times, layout);
	return emit_utimes(NULL, (const char *)path, &given, true, false);
}

SEC("tp/syscalls/sys_enter_utimensat")
int utimensat_enter_tp(struct syscall_enter_record *ctx)
{
	return report_utimes_by_fd_start(ctx->args[0], ctx->args[1], ctx->args[3]);
}

SEC("tp/syscalls/sys_enter_futimesat")
int futimesat_enter_tp(struct syscall_enter_record *ctx)
{
	return report_utimes_by_fd_start(ctx->args[0], ctx->args[1], 0);
}

static __always_inline int report_utimensat(bool end, long ret)
{
	struct pt_regs *regs = syscall_regs();

	return report_utimes(end, SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), SYSCALL_ARG4(regs), SYSCALL_ARG3(regs),
			     TIMES_TIMESPEC, ret);
}

static __always_inline int report_futimesat(bool end, long ret)
{
	struct pt_regs *regs = syscall_regs();

	return report_utimes(end, SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), 0, SYSCALL_ARG3(regs), TIMES_TIMEVAL, ret);
}

static __always_inline int report_utimes_of_path(bool end, enum times_layout layout, long ret)
{
	struct pt_regs *regs = syscall_regs();

	return report_utimes(end, -1, SYSCALL_ARG1(regs), 0, SYSCALL_ARG2(regs), layout, ret);
}

SEC("tp/syscalls/sys_exit_utimensat")
int utimensat_start_tp(struct syscall_exit_record *ctx)
{
	return report_utimensat(false, ctx->ret);
}

SEC("tp/syscalls/sys_exit_futimesat")
int futimesat_start_tp(struct syscall_exit_record *ctx)
{
	return report_futimesat(false, ctx->ret);
}

SEC("tp/syscalls/sys_exit_utimes")
int utimes_start_tp(struct syscall_exit_record *ctx)
{
	return report_utimes_of_path(false, TIMES_TIMEVAL, ctx->ret);
}

SEC("tp/syscalls/sys_exit_utime")
int utime_start_tp(struct syscall_exit_record *ctx)
{
	return report_utimes_of_path(false, TIMES_UTIMBUF, ctx->ret);
}

SEC("tp/syscalls/sys_exit_utimensat")
int utimensat_exit_tp(struct syscall_exit_record *ctx)
{
	return report_utimensat(true, ctx->ret);
}

SEC("tp/syscalls/sys_exit_futimesat")
int futimesat_exit_tp(struct syscall_exit_record *ctx)
{
	return report_futimesat(true, ctx->ret);
}

SEC("tp/syscalls/sys_exit_utimes")
int utimes_exit_tp(struct syscall_exit_record *ctx)
{
	return report_utimes_of_path(true, TIMES_TIMEVAL, ctx->ret);
}

SEC("tp/syscalls/sys_exit_utime")
int utime_exit_tp(struct syscall_exit_record *ctx)
{
	return report_utimes_of_path(true, TIMES_UTIMBUF, ctx->ret);
}
