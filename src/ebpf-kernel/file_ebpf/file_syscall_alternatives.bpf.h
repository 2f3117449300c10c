/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/*
 * Part of the file object, included at its end: its emitters are defined
 * there.
 */
#ifndef VARDEX_FILE_SYSCALL_ALTERNATIVES_BPF_H
#define VARDEX_FILE_SYSCALL_ALTERNATIVES_BPF_H

/*
 * Alternatives for kernels without BPF trampolines: the same records from
 * system-call tracepoints. The loader attaches them only where the program
 * they stand in for cannot load. A call by descriptor takes the entry from
 * the file; a call by path has only the path as passed and its arguments, so
 * what only the inode would tell (old times, mode and owner) stays empty or
 * zero.
 */

#define VARDEX_O_TRUNC 01000

/* First check of the four open exits, made before the saved registers or user memory are read.
   Other failures pass: an open that ends in -ENOENT or -EACCES still becomes a record, marked as
   failed by report_open. */
static __always_inline bool open_wanted(long ret)
{
	/* The upper half of the value is the thread group id, which user space calls the process id,
	   so this leaves out every thread of the process vardex_pid names. */
	if ((int)(bpf_get_current_pid_tgid() >> 32) == vardex_pid)
		return false;
	/* The flags have not been read at this point, so it is not yet known which kind of open this
	   is and the three topics are asked about in one mask. */
	if (is_disable(CREATEFILE | WRITEFILE | READFILE))
		return false;
	/* Refused before the path walk: no free descriptor, or an unreadable path. */
	return ret != -EMFILE && ret != -EFAULT;
}

/* Turns one finished open into a call of emit_open. A result of 3 is a descriptor, so the file is
   looked up from it and the open counts as successful; a result of -13 gives no file and a failed
   open, for which the path as passed is what identifies it. */
static __always_inline int report_open(long flags, const char *path, long ret)
{
	/* With O_PATH the kernel ignores most other flags. Masking first matters for the next
	   statement: O_PATH | O_CREAT loses its 0100 bit here, so the open is not passed on as a
	   creating one. */
	if (flags & VARDEX_O_PATH)
		flags &= VARDEX_O_PATH_KEEPS;
	/* The file is looked up for a result of zero or more, as a negative one is an error code and
	   not a descriptor. */
	return emit_open(flags, flags & VARDEX_O_CREAT, ret >= 0 ? file_of_fd(ret) : NULL, ret < 0, path,
			 true);
}

/* The exit record supplies the result; path and flags come from the registers saved when the
   thread entered the kernel. */
SEC("tp/syscalls/sys_exit_open")
int open_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs;

	/* Unwanted opens leave here, before any register is fetched. */
	if (!open_wanted(ctx->ret))
		return 0;
	regs = syscall_regs();
	return report_open(SYSCALL_ARG2(regs), (const char *)SYSCALL_ARG1(regs), ctx->ret);
}

/* The directory descriptor comes first, which moves path and flags one place on from open. It is
   not handed over, so a relative path is reported as the caller wrote it. */
SEC("tp/syscalls/sys_exit_openat")
int openat_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs;

	if (!open_wanted(ctx->ret))
		return 0;
	regs = syscall_regs();
	return report_open(SYSCALL_ARG3(regs), (const char *)SYSCALL_ARG2(regs), ctx->ret);
}

/* Differs from openat in that the third argument is a pointer to a structure in user memory, not
   the flags themselves. */
SEC("tp/syscalls/sys_exit_openat2")
int openat2_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs;
	/* Starts at zero, and a failed read leaves it zero, so the open then counts as one with no
	   flags set, which means read-only. */
	__u64 flags = 0;

	if (!open_wanted(ctx->ret))
		return 0;
	regs = syscall_regs();
	/* struct open_how starts with the flags. */
	bpf_probe_read_user(&flags, sizeof(flags), (const void *)SYSCALL_ARG3(regs));
	return report_open(flags, (const char *)SYSCALL_ARG2(regs), ctx->ret);
}

/* creat has no flags argument. It equals an open with these three flags, so they are supplied
   here: 0100, 01 and 01000 make 01101 in octal. */
SEC("tp/syscalls/sys_exit_creat")
int creat_exit_tp(struct syscall_exit_record *ctx)
{
	if (!open_wanted(ctx->ret))
		return 0;
	return report_open(VARDEX_O_CREAT | VARDEX_O_WRONLY | VARDEX_O_TRUNC,
			   (const char *)SYSCALL_ARG1(syscall_regs()), ctx->ret);
}

/* Shared by write and pwrite64, which both pass the descriptor as their first argument. */
static __always_inline int report_write(long ret)
{
	struct file *file;

	RETURN_ZERO_IF_OURSELF;
	/* A write that failed for lack of space goes on to emit_write even when the write topic is
	   off; any other result stops here in that case. */
	if (ret != -ENOSPC && is_disable(WRITEFILE))
		return 0;
	/* The record is built from the open file, so a descriptor that leads to none, as after -EBADF,
	   reports nothing. */
	file = file_of_fd(SYSCALL_ARG1(syscall_regs()));
	return file ? emit_write(file, ret) : 0;
}

SEC("tp/syscalls/sys_exit_write")
int write_exit_tp(struct syscall_exit_record *ctx)
{
	return report_write(ctx->ret);
}

/* The offset that sets pwrite64 apart from write is its fourth argument and is not used, so both
   calls have the same body. */
SEC("tp/syscalls/sys_exit_pwrite64")
int pwrite64_exit_tp(struct syscall_exit_record *ctx)
{
	return report_write(ctx->ret);
}

/* Like report_write, but with no result that gets past a disabled topic. */
static __always_inline int report_read(long ret)
{
	struct file *file;

	/* Every read on the system passes here: the gate comes first. */
	if (is_disable(READFILE))
		return 0;
	RETURN_ZERO_IF_OURSELF;
	/* Finding the file means following kernel structures, so it is left until both checks have
	   passed. */
	file = file_of_fd(SYSCALL_ARG1(syscall_regs()));
	return file ? emit_read(file, ret) : 0;
}

SEC("tp/syscalls/sys_exit_read")
int read_exit_tp(struct syscall_exit_record *ctx)
{
	return report_read(ctx->ret);
}

SEC("tp/syscalls/sys_exit_pread64")
int pread64_exit_tp(struct syscall_exit_record *ctx)
{
	return report_read(ctx->ret);
}

/* ---- deletions and folders, by path ---- */

static __always_inline int report_deletion(bool folder, long dirfd, long path, long ret)
{
	/* A deletion that ends in -ENOENT found no entry and is dropped; one refused with -EACCES
	   passes and is reported as failed. */
	if (failed_resolving(ret))
		return 0;
	/* There is no entry to hand over, hence the NULL: the directory descriptor and the path stand
	   in for it. */
	return emit_deletion(folder, ret != 0, NULL, dirfd, (const char *)path);
}

/* unlink has no directory descriptor. VARDEX_AT_FDCWD gives report_deletion the same meaning, a
   path relative to the current directory. */
SEC("tp/syscalls/sys_exit_unlink")
int unlink_exit_tp(struct syscall_exit_record *ctx)
{
	return report_deletion(false, VARDEX_AT_FDCWD, SYSCALL_ARG1(syscall_regs()), ctx->ret);
}

/* unlinkat removes files and folders alike, and the two kinds stand in for different primaries.
   Two programs therefore share this tracepoint and divide its calls by the AT_REMOVEDIR flag, so
   that each call is taken by one of them. */
SEC("tp/syscalls/sys_exit_unlinkat")
int unlinkat_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	/* Folder removals belong to unlinkat_rmdir_exit_tp. Without this test they would be reported
	   twice, once as a file. */
	if (SYSCALL_ARG3(regs) & VARDEX_AT_REMOVEDIR)
		return 0;
	return report_deletion(false, SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), ctx->ret);
}

/* The folder counterpart of unlink_exit_tp; the true is the whole difference in what is reported. */
SEC("tp/syscalls/sys_exit_rmdir")
int rmdir_exit_tp(struct syscall_exit_record *ctx)
{
	return report_deletion(true, VARDEX_AT_FDCWD, SYSCALL_ARG1(syscall_regs()), ctx->ret);
}

/* The other half of unlinkat_exit_tp, on the same tracepoint with the opposite test. The two
   conditions must stay exact opposites, or calls would be lost or reported twice. */
SEC("tp/syscalls/sys_exit_unlinkat")
int unlinkat_rmdir_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	if (!(SYSCALL_ARG3(regs) & VARDEX_AT_REMOVEDIR))
		return 0;
	return report_deletion(true, SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), ctx->ret);
}

/* An existing name is refused before vfs_mkdir. */
static __always_inline int report_mkdir(long path, long ret)
{
	RETURN_ZERO_IF_OURSELF;
	if (is_disable(CREATEFILE))
		return 0;
	/* mkdir on a folder that exists returns -EEXIST and is dropped, while -EACCES or -ENOSPC goes
	   on as a failed creation. */
	if (failed_resolving(ret) || ret == -EEXIST)
		return 0;
	return emit_mkdir(ret != 0, NULL, (const char *)path);
}

SEC("tp/syscalls/sys_exit_mkdir")
int mkdir_exit_tp(struct syscall_exit_record *ctx)
{
	return report_mkdir(SYSCALL_ARG1(syscall_regs()), ctx->ret);
}

/* The path is the second argument here. The directory descriptor before it is not used, so a
   relative path carries no base. */
SEC("tp/syscalls/sys_exit_mkdirat")
int mkdirat_exit_tp(struct syscall_exit_record *ctx)
{
	return report_mkdir(SYSCALL_ARG2(syscall_regs()), ctx->ret);
}

/* ---- times, mode, owner ---- */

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
/* Both markers are far above the largest valid nanosecond count, 999999999: this one is 1073741823
   and the next 1073741822. A real time can therefore not be taken for either. */
#define VARDEX_UTIME_NOW ((1L << 30) - 1)
#define VARDEX_UTIME_OMIT ((1L << 30) - 2)

/* The time the kernel stamps a change with, to within its clock's tick. */
static __always_inline struct vardex_timespec wall_clock_now(void)
{
	/* TAI runs ahead of the wall clock by whole seconds. With an offset of 37000000000 the result
	   lies 37 seconds behind the TAI reading; with the initial 0 the reading is used as it is. */
	__u64 now = bpf_ktime_get_tai_ns() - tai_offset_ns;
	/* Splits the count into seconds and the rest: 1700000000123456789 becomes 1700000000 and
	   123456789. */
	struct vardex_timespec ts = {now / NSEC_PER_SEC, now % NSEC_PER_SEC};

	return ts;
}

/* How each call passes its two times: timespec pairs, timeval pairs, or a utimbuf of seconds. */
enum times_layout { TIMES_TIMESPEC, TIMES_TIMEVAL, TIMES_UTIMBUF };

/* One time as given: "now" for UTIME_NOW, unknown (zero) for UTIME_OMIT, which leaves it as it was. */
static __always_inline struct vardex_timespec given_time(__s64 sec, __s64 nsec, struct vardex_timespec now)
{
	struct vardex_timespec ts = {sec, nsec};

	/* The marker stands in the nanoseconds and the seconds are then ignored, so the whole pair is
	   replaced. */
	if (nsec == VARDEX_UTIME_NOW)
		return now;
	/* Both fields are cleared, because the caller may leave anything in the seconds of an omitted
	   time and the marker itself is not a time. */
	if (nsec == VARDEX_UTIME_OMIT)
		ts.tv_sec = ts.tv_nsec = 0;
	return ts;
}

/* The new times of a successful call; no times at all means now for both, and the change time is always now. */
static __always_inline void read_given_times(struct given_times *given, long user_times, enum times_layout layout)
{
	/* Taken once, so that all times that mean now are equal within a record. */
	struct vardex_timespec now = wall_clock_now();
	/* Room for the largest layout, two pairs of 8-byte values. Zeroed, so a failed read yields
	   zero times and not leftover stack contents. */
	__s64 raw[4] = {};

	/* Sets the defaults before anything is read. The branches below replace access and
	   modification time; the change time keeps this value, since no call lets the caller choose
	   it. */
	given->atime = given->mtime = given->ctime = now;
	if (!user_times)
		return;
	if (layout == TIMES_UTIMBUF) {
		/* A utimbuf is two 8-byte counts of seconds, 16 bytes in all. Reading the full 32 would
		   run past the caller's structure and could fail at the end of mapped memory. */
		bpf_probe_read_user(raw, 2 * sizeof(raw[0]), (const void *)user_times);
		given->atime.tv_sec = raw[0];
		/* The defaults hold the current nanoseconds, which must not be left beside seconds the
		   caller gave. */
		given->atime.tv_nsec = 0;
		given->mtime.tv_sec = raw[1];
		given->mtime.tv_nsec = 0;
		return;
	}
	/* Both remaining layouts are four 8-byte values in the order seconds, fraction, seconds,
	   fraction, so one read serves them; what differs is the unit of the fraction. */
	bpf_probe_read_user(raw, sizeof(raw), (const void *)user_times);
	if (layout == TIMES_TIMEVAL) {
		given->atime.tv_sec = raw[0];
		/* Microseconds to nanoseconds: 250000 becomes 250000000. */
		given->atime.tv_nsec = raw[1] * 1000;
		given->mtime.tv_sec = raw[2];
		given->mtime.tv_nsec = raw[3] * 1000;
		return;
	}
	/* The now and omit markers belong to the timespec form, so this is the one layout that goes
	   through given_time. */
	given->atime = given_time(raw[0], raw[1], now);
	given->mtime = given_time(raw[2], raw[3], now);
}

/* The file a call names by its descriptor: no path, or an empty one with AT_EMPTY_PATH. */
static __always_inline struct dentry *entry_named_by_fd(long fd, long path, long at_flags)
{
	/* The result also decides the route: an entry means the call is treated as one by descriptor,
	   NULL as one by path. The entry and exit programs both ask this function, which keeps them in
	   agreement on who reports the start. */
	return path ? entry_of_empty_path(fd, path, at_flags) : dentry_of_fd(fd);
}

/* Runs at the entry. A call by path yields no entry and reports nothing here; its start comes from
   the matching _start_tp program at the exit. */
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

	/* Applies to start and end alike, so a path that did not resolve leaves neither record. */
	if (failed_resolving(ret))
		return 0;
	dentry = entry_named_by_fd(fd, path, at_flags);
	/* The start of a call by descriptor was already reported at its entry. Reporting it again from
	   the _start_tp program would give two starts for one end, so that program stops here. */
	if (dentry)
		return end ? emit_utimes(dentry, NULL, NULL, true, ret != 0) : 0;
	/* A start record, or the end of a call that failed, set no new times, so NULL is passed in
	   place of them. */
	if (!end || ret != 0)
		return emit_utimes(NULL, (const char *)path, NULL, end, ret != 0);
	/* Reached for a successful call by path at its end, which is why the record below is marked as
	   not failed without looking at the result again. */
	read_given_times(&given, user_times, layout);
	return emit_utimes(NULL, (const char *)path, &given, true, false);
}

/* The entry record counts its arguments from 0 and SYSCALL_ARG from 1: args[3] here is the same
   flags argument that report_utimensat reads as SYSCALL_ARG4. */
SEC("tp/syscalls/sys_enter_utimensat")
int utimensat_enter_tp(struct syscall_enter_record *ctx)
{
	return report_utimes_by_fd_start(ctx->args[0], ctx->args[1], ctx->args[3]);
}

/* futimesat takes no flags, so 0 is passed and an empty path is not announced as standing for the
   descriptor. */
SEC("tp/syscalls/sys_enter_futimesat")
int futimesat_enter_tp(struct syscall_enter_record *ctx)
{
	return report_utimes_by_fd_start(ctx->args[0], ctx->args[1], 0);
}

/* One body for both programs on this exit, which differ in the value of end. The flags are the
   fourth argument and the times the third, the reverse of the order report_utimes takes them in. */
static __always_inline int report_utimensat(bool end, long ret)
{
	struct pt_regs *regs = syscall_regs();

	return report_utimes(end, SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), SYSCALL_ARG4(regs), SYSCALL_ARG3(regs),
			     TIMES_TIMESPEC, ret);
}

/* The times are timeval pairs here, so the layout given must make read_given_times scale the
   fractions. */
static __always_inline int report_futimesat(bool end, long ret)
{
	struct pt_regs *regs = syscall_regs();

	return report_utimes(end, SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), 0, SYSCALL_ARG3(regs), TIMES_TIMEVAL, ret);
}

/* For utimes and utime, which name their file by path and have neither descriptor nor flags: -1
   and 0 fill those places. */
static __always_inline int report_utimes_of_path(bool end, enum times_layout layout, long ret)
{
	struct pt_regs *regs = syscall_regs();

	return report_utimes(end, -1, SYSCALL_ARG1(regs), 0, SYSCALL_ARG2(regs), layout, ret);
}

/* Shares its tracepoint with utimensat_exit_tp, and must run before it for the start to precede
   the end. */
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

/* utime passes a utimbuf, unlike utimes. Giving the same layout as utimes would read beyond the
   structure and take the second time for a fraction. */
SEC("tp/syscalls/sys_exit_utime")
int utime_start_tp(struct syscall_exit_record *ctx)
{
	return report_utimes_of_path(false, TIMES_UTIMBUF, ctx->ret);
}

/* Reports the end for both routes: by the entry when the call named a descriptor, otherwise by
   path with the times read from the caller's memory. */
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

/* Runs at the exit, so the result is already known and can sort out paths that did not resolve. A
   call that reached the file and was refused, say with -EPERM, still gets its start. */
static __always_inline int report_chmod_by_path_start(long path, long mode, long ret)
{
	if (failed_resolving(ret))
		return 0;
	return emit_chmod_start(NULL, (const char *)path, mode);
}

/* Takes either an entry or a path, with the other passed as NULL or 0 by the callers. */
static __always_inline int report_chmod_end(struct dentry *dentry, long path, long ret)
{
	if (failed_resolving(ret))
		return 0;
	return emit_chmod_end(dentry, (const char *)path, ret < 0);
}

/* The entry is the moment when the inode still has its old mode. A descriptor without an entry
   reports no start. */
SEC("tp/syscalls/sys_enter_fchmod")
int fchmod_enter_tp(struct syscall_enter_record *ctx)
{
	struct dentry *dentry = dentry_of_fd(ctx->args[0]);

	return dentry ? emit_chmod_start(dentry, NULL, ctx->args[1]) : 0;
}

/* Handles the calls that name the file by descriptor with an empty path. For others the entry is
   NULL and fchmodat2_start_tp reports the start at the exit. */
SEC("tp/syscalls/sys_enter_fchmodat2")
int fchmodat2_enter_tp(struct syscall_enter_record *ctx)
{
	struct dentry *dentry = entry_of_empty_path(ctx->args[0], ctx->args[1], ctx->args[3]);

	return dentry ? emit_chmod_start(dentry, NULL, ctx->args[2]) : 0;
}

SEC("tp/syscalls/sys_exit_chmod")
int chmod_start_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_chmod_by_path_start(SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), ctx->ret);
}

/* The fchmodat system call has no flags argument, so it cannot name a file by its descriptor alone
   and needs no such test as fchmodat2_start_tp makes. */
SEC("tp/syscalls/sys_exit_fchmodat")
int fchmodat_start_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_chmod_by_path_start(SYSCALL_ARG2(regs), SYSCALL_ARG3(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_fchmodat2")
int fchmodat2_start_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	/* An entry here means fchmodat2_enter_tp had the same arguments to go by and the start is its
	   to report; going on would produce a second one. */
	if (entry_of_empty_path(SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), SYSCALL_ARG4(regs)))
		return 0;
	return report_chmod_by_path_start(SYSCALL_ARG2(regs), SYSCALL_ARG3(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_chmod")
int chmod_exit_tp(struct syscall_exit_record *ctx)
{
	return report_chmod_end(NULL, SYSCALL_ARG1(syscall_regs()), ctx->ret);
}

/* fchmod has no path, so 0 is passed and the entry identifies the file. */
SEC("tp/syscalls/sys_exit_fchmod")
int fchmod_exit_tp(struct syscall_exit_record *ctx)
{
	return report_chmod_end(dentry_of_fd(SYSCALL_ARG1(syscall_regs())), 0, ctx->ret);
}

SEC("tp/syscalls/sys_exit_fchmodat")
int fchmodat_exit_tp(struct syscall_exit_record *ctx)
{
	return report_chmod_end(NULL, SYSCALL_ARG2(syscall_regs()), ctx->ret);
}

SEC("tp/syscalls/sys_exit_fchmodat2")
int fchmodat2_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();
	long path = SYSCALL_ARG2(regs);
	struct dentry *dentry = entry_of_empty_path(SYSCALL_ARG1(regs), path, SYSCALL_ARG4(regs));

	/* When the entry was found the path is an empty string and tells nothing, so it is withheld;
	   otherwise the path is all there is. */
	return report_chmod_end(dentry, dentry ? 0 : path, ctx->ret);
}

/* Either id may be -1, by which the caller leaves it unchanged. Both are handed on as given, since
   without an inode the present owner cannot be filled in. */
static __always_inline int report_chown_by_path_start(long path, long user, long group, long ret)
{
	if (failed_resolving(ret))
		return 0;
	return emit_chown_start(NULL, (const char *)path, user, group);
}

/* The chown counterpart of report_chmod_end, with the same choice between entry and path. */
static __always_inline int report_chown_end(struct dentry *dentry, long path, long ret)
{
	if (failed_resolving(ret))
		return 0;
	return emit_chown_end(dentry, (const char *)path, ret < 0);
}

SEC("tp/syscalls/sys_enter_fchown")
int fchown_enter_tp(struct syscall_enter_record *ctx)
{
	struct dentry *dentry = dentry_of_fd(ctx->args[0]);

	return dentry ? emit_chown_start(dentry, NULL, ctx->args[1], ctx->args[2]) : 0;
}

/* The flags come fifth, after the two ids, so they are args[4] here and SYSCALL_ARG5 in the exit
   programs. Calls with a real path are left to fchownat_start_tp. */
SEC("tp/syscalls/sys_enter_fchownat")
int fchownat_enter_tp(struct syscall_enter_record *ctx)
{
	struct dentry *dentry = entry_of_empty_path(ctx->args[0], ctx->args[1], ctx->args[4]);

	return dentry ? emit_chown_start(dentry, NULL, ctx->args[2], ctx->args[3]) : 0;
}

SEC("tp/syscalls/sys_exit_chown")
int chown_start_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_chown_by_path_start(SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), SYSCALL_ARG3(regs), ctx->ret);
}

/* lchown differs from chown in not following a final symbolic link. Its arguments lie in the same
   places, and the path is reported as passed in both cases. */
SEC("tp/syscalls/sys_exit_lchown")
int lchown_start_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_chown_by_path_start(SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), SYSCALL_ARG3(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_fchownat")
int fchownat_start_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	/* The same split as in fchmodat2_start_tp: a file named by its descriptor had its start
	   reported at the entry. */
	if (entry_of_empty_path(SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), SYSCALL_ARG5(regs)))
		return 0;
	return report_chown_by_path_start(SYSCALL_ARG2(regs), SYSCALL_ARG3(regs), SYSCALL_ARG4(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_chown")
int chown_exit_tp(struct syscall_exit_record *ctx)
{
	return report_chown_end(NULL, SYSCALL_ARG1(syscall_regs()), ctx->ret);
}

SEC("tp/syscalls/sys_exit_lchown")
int lchown_exit_tp(struct syscall_exit_record *ctx)
{
	return report_chown_end(NULL, SYSCALL_ARG1(syscall_regs()), ctx->ret);
}

SEC("tp/syscalls/sys_exit_fchown")
int fchown_exit_tp(struct syscall_exit_record *ctx)
{
	return report_chown_end(dentry_of_fd(SYSCALL_ARG1(syscall_regs())), 0, ctx->ret);
}

/* Repeats the lookup of the entry program, so that the end carries the same identity as the start:
   the entry if there is one, the path if not. */
SEC("tp/syscalls/sys_exit_fchownat")
int fchownat_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();
	long path = SYSCALL_ARG2(regs);
	struct dentry *dentry = entry_of_empty_path(SYSCALL_ARG1(regs), path, SYSCALL_ARG5(regs));

	return report_chown_end(dentry, dentry ? 0 : path, ctx->ret);
}

/* ---- extended attributes and ACLs ---- */

/* Whether the kernel takes this attribute name through its own ACL calls. */
static __always_inline bool takes_acl_calls(const char *user_name)
{
	/* The flag is tested first, so where it is false the name is not read from user memory at all. */
	return acl_calls_separate && is_acl_name(user_name, true);
}

/* Each set call has two programs on its exit, one passing acl as false and one as true, because
   ordinary attributes and ACLs stand in for different primaries. The name decides which of the two
   goes on. */
static __always_inline int report_setxattr(bool acl, struct dentry *dentry, long path, long name, long ret)
{
	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETFILEATTR) || failed_resolving(ret))
		return 0;
	/* The program whose acl value does not match the name stops here, so the pair yields one
	   record and not two. */
	if (is_acl_name((const char *)name, true) != acl)
		return 0;
	return emit_xattr(dentry, (const char *)path, (const char *)name, true, ret < 0,
			  acl ? XATTR_SET_ACL : XATTR_SET);
}

SEC("tp/syscalls/sys_exit_setxattr")
int setxattr_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_setxattr(false, NULL, SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_lsetxattr")
int lsetxattr_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_setxattr(false, NULL, SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), ctx->ret);
}

/* The first argument is a descriptor, so the entry comes from the open file and 0 takes the place
   of the path. The name is still the second argument. */
SEC("tp/syscalls/sys_exit_fsetxattr")
int fsetxattr_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_setxattr(false, dentry_of_fd(SYSCALL_ARG1(regs)), 0, SYSCALL_ARG2(regs), ctx->ret);
}

/* The partner of setxattr_exit_tp on this tracepoint: same arguments, but it goes on for ACL names
   and leaves the rest. */
SEC("tp/syscalls/sys_exit_setxattr")
int setxattr_acl_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_setxattr(true, NULL, SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_lsetxattr")
int lsetxattr_acl_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_setxattr(true, NULL, SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_fsetxattr")
int fsetxattr_acl_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_setxattr(true, dentry_of_fd(SYSCALL_ARG1(regs)), 0, SYSCALL_ARG2(regs), ctx->ret);
}

/* Here the flags are the third argument and the name the fourth. With an empty path that stands
   for the descriptor the entry is used and the path dropped, as in fchmodat2_exit_tp. */
static __always_inline int report_setxattrat(bool acl, long ret)
{
	struct pt_regs *regs = syscall_regs();
	long path = SYSCALL_ARG2(regs);
	struct dentry *dentry = entry_of_empty_path(SYSCALL_ARG1(regs), path, SYSCALL_ARG3(regs));

	return report_setxattr(acl, dentry, dentry ? 0 : path, SYSCALL_ARG4(regs), ret);
}

SEC("tp/syscalls/sys_exit_setxattrat")
int setxattrat_exit_tp(struct syscall_exit_record *ctx)
{
	return report_setxattrat(false, ctx->ret);
}

SEC("tp/syscalls/sys_exit_setxattrat")
int setxattrat_acl_exit_tp(struct syscall_exit_record *ctx)
{
	return report_setxattrat(true, ctx->ret);
}

/* Both records at the exit, the start from a program attached first: neither needs the old state. */
static __always_inline int report_removexattr(bool end, struct dentry *dentry, long path, long name, long ret)
{
	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETFILEATTR) || failed_resolving(ret))
		return 0;
	/* On kernels that remove ACLs through separate calls, the function these programs stand in for
	   is not reached for such names, so they are skipped. */
	if (takes_acl_calls((const char *)name))
		return 0;
	/* The result is known even for the start record, but a start is not marked as failed; the
	   failure shows in the end record. */
	return emit_xattr(dentry, (const char *)path, (const char *)name, true, end && ret < 0,
			  end ? XATTR_REMOVE_END : XATTR_REMOVE_START);
}

SEC("tp/syscalls/sys_exit_removexattr")
int removexattr_start_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_removexattr(false, NULL, SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_lremovexattr")
int lremovexattr_start_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_removexattr(false, NULL, SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), ctx->ret);
}

/* The entry is found at the exit for the start as well, which suffices because the record holds no
   old value. */
SEC("tp/syscalls/sys_exit_fremovexattr")
int fremovexattr_start_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_removexattr(false, dentry_of_fd(SYSCALL_ARG1(regs)), 0, SYSCALL_ARG2(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_removexattr")
int removexattr_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_removexattr(true, NULL, SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_lremovexattr")
int lremovexattr_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_removexattr(true, NULL, SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_fremovexattr")
int fremovexattr_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_removexattr(true, dentry_of_fd(SYSCALL_ARG1(regs)), 0, SYSCALL_ARG2(regs), ctx->ret);
}

/* Used by both programs of removexattrat, with the flags third and the name fourth as in
   report_setxattrat. */
static __always_inline int report_removexattrat(bool end, long ret)
{
	struct pt_regs *regs = syscall_regs();
	long path = SYSCALL_ARG2(regs);
	struct dentry *dentry = entry_of_empty_path(SYSCALL_ARG1(regs), path, SYSCALL_ARG3(regs));

	return report_removexattr(end, dentry, dentry ? 0 : path, SYSCALL_ARG4(regs), ret);
}

SEC("tp/syscalls/sys_exit_removexattrat")
int removexattrat_start_tp(struct syscall_exit_record *ctx)
{
	return report_removexattrat(false, ctx->ret);
}

SEC("tp/syscalls/sys_exit_removexattrat")
int removexattrat_exit_tp(struct syscall_exit_record *ctx)
{
	return report_removexattrat(true, ctx->ret);
}

/* The returned value as it lies in the caller's buffer, at most MAX_SIZE bytes. */
static __always_inline int report_get_acl(struct dentry *dentry, long path, long name, long value, long size,
					  long ret)
{
	/* The smaller of result and buffer size. With a result of 28 and a size of 100 this gives 28.
	   A caller asking how large the value is passes size 0 and gets 28 back with nothing written,
	   so the length is 0. */
	__u32 length = ret > 0 && ret < size ? ret : size;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETFILEATTR) || failed_resolving(ret) || !is_acl_name((const char *)name, true))
		return 0;
	/* An error code or an empty value left the buffer size in length, and the buffer then holds
	   nothing the kernel returned. The record is still made, with no value bytes. */
	if (ret <= 0)
		length = 0;
	/* The last bound on the length, needed because the size is the caller's number and may exceed
	   what a record takes. */
	return emit_get_acl(dentry, (const char *)path, (const char *)name, true, (const void *)value,
			    length < MAX_SIZE ? length : MAX_SIZE);
}

SEC("tp/syscalls/sys_exit_getxattr")
int getxattr_acl_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_get_acl(NULL, SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), SYSCALL_ARG3(regs),
			      SYSCALL_ARG4(regs), ctx->ret);
}

SEC("tp/syscalls/sys_exit_lgetxattr")
int lgetxattr_acl_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_get_acl(NULL, SYSCALL_ARG1(regs), SYSCALL_ARG2(regs), SYSCALL_ARG3(regs),
			      SYSCALL_ARG4(regs), ctx->ret);
}

/* Arguments lie as in getxattr, with a descriptor in place of the path. */
SEC("tp/syscalls/sys_exit_fgetxattr")
int fgetxattr_acl_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return report_get_acl(dentry_of_fd(SYSCALL_ARG1(regs)), 0, SYSCALL_ARG2(regs), SYSCALL_ARG3(regs),
			      SYSCALL_ARG4(regs), ctx->ret);
}

/* getxattrat takes the value's buffer and size in a struct xattr_args. */
SEC("tp/syscalls/sys_exit_getxattrat")
int getxattrat_acl_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();
	long path = SYSCALL_ARG2(regs);
	struct dentry *dentry = entry_of_empty_path(SYSCALL_ARG1(regs), path, SYSCALL_ARG3(regs));
	/* Zeroed so that a failed read leaves size 0, from which report_get_acl arrives at a length of
	   0 and copies no value. */
	struct xattr_args args = {};

	bpf_probe_read_user(&args, sizeof(args), (const void *)SYSCALL_ARG5(regs));
	return report_get_acl(dentry, dentry ? 0 : path, SYSCALL_ARG4(regs), args.value, args.size, ctx->ret);
}

/* ---- rename, by path: both records at the exit, the start from a program attached first ---- */

/* After a rename the moved entry carries the new name, as the kernel function's exit sees it. */
static __always_inline int emit_rename_by_path(const char *old_path, const char *new_path, bool end, long ret)
{
	/* Renaming a to b gives a for the start record and b for the end; if the rename fails, the end
	   keeps a, since nothing moved. */
	const char *entry_path = end && ret == 0 ? new_path : old_path;
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	/* Stands before begin_event, so a call that is dropped here has not begun a record. */
	if (is_disable(SETFILEATTR) || failed_resolving(ret))
		return 0;
	/* As with the removal of attributes, only an end record can be marked as failed. */
	e = begin_event(SETFILEATTR, end && ret != 0);
	if (!e)
		return 0;
	set_text(e->event_name, EVENT_SETFILEATTR);
	/* set_marker clears 32 bytes and copies the literal with its terminator, 7 bytes for the first
	   and 13 for the second. It needs an actual string literal, as the length comes from sizeof.
	   The two markers are what tells start from end, since the event name is the same. */
	if (end)
		set_marker(e, "rename");
	else
		set_marker(e, "rename_start");
	/* The value is the new name in both records, whatever the result; the other two fields follow
	   entry_path. */
	read_user_last_component(e->finfo.value, sizeof(e->finfo.value), new_path);
	read_user_last_component(e->finfo.old_value, sizeof(e->finfo.old_value), entry_path);
	read_user_last_component(e->finfo.filename, sizeof(e->finfo.filename), entry_path);
	/* Once begin_event has succeeded, no branch returns before this call, so a begun record is
	   also finished. Code added in between has to keep that. */
	finish_event(e);
	return 0;
}

SEC("tp/syscalls/sys_exit_rename")
int rename_start_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return emit_rename_by_path((const char *)SYSCALL_ARG1(regs), (const char *)SYSCALL_ARG2(regs), false,
				   ctx->ret);
}

/* Each name follows a directory descriptor, which puts the paths second and fourth. The
   descriptors are not used. */
SEC("tp/syscalls/sys_exit_renameat")
int renameat_start_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return emit_rename_by_path((const char *)SYSCALL_ARG2(regs), (const char *)SYSCALL_ARG4(regs), false,
				   ctx->ret);
}

/* renameat2 adds flags as a fifth argument, which is not consulted, so the names lie as in
   renameat. */
SEC("tp/syscalls/sys_exit_renameat2")
int renameat2_start_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return emit_rename_by_path((const char *)SYSCALL_ARG2(regs), (const char *)SYSCALL_ARG4(regs), false,
				   ctx->ret);
}

/* Must run after rename_start_tp on the same tracepoint. Passing true lets a successful rename
   appear under its new name. */
SEC("tp/syscalls/sys_exit_rename")
int rename_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return emit_rename_by_path((const char *)SYSCALL_ARG1(regs), (const char *)SYSCALL_ARG2(regs), true,
				   ctx->ret);
}

SEC("tp/syscalls/sys_exit_renameat")
int renameat_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return emit_rename_by_path((const char *)SYSCALL_ARG2(regs), (const char *)SYSCALL_ARG4(regs), true,
				   ctx->ret);
}

SEC("tp/syscalls/sys_exit_renameat2")
int renameat2_exit_tp(struct syscall_exit_record *ctx)
{
	struct pt_regs *regs = syscall_regs();

	return emit_rename_by_path((const char *)SYSCALL_ARG2(regs), (const char *)SYSCALL_ARG4(regs), true,
				   ctx->ret);
}

/*
 * ---- links and device nodes ----
 * The entry keeps where the new name lies; the exit reads it, once the kernel
 * has read it and so made the memory holding it present.
 */

DECLARE_PER_THREAD_MAP(name_pointers_in_flight, __u64);

/* Stores the address of the name, not its text. The key is the full thread and process id; a
   thread is in one system call at a time, so one slot for each is enough. */
static __always_inline int keep_name_pointer(long name, int topics)
{
	__u64 thread = bpf_get_current_pid_tgid();

	RETURN_ZERO_IF_OURSELF;
	/* A call filtered out here leaves no pointer, which is also how the exit program learns to
	   stay silent: it does not repeat these checks itself. */
	if (is_disable(topics))
		return 0;
	/* BPF_ANY replaces a pointer left behind by an earlier call of the same thread whose exit did
	   not collect it. */
	bpf_map_update_elem(&name_pointers_in_flight, &thread, &name, BPF_ANY);
	return 0;
}

/* The exit half for links and nodes: takes the pointer back, has the name read, then reports it
   with the result. */
static __always_inline int report_link_or_node_by_path(bool node, bool soft, umode_t mode, long ret)
{
	__u64 thread = bpf_get_current_pid_tgid();
	__u64 *name = bpf_map_lookup_elem(&name_pointers_in_flight, &thread);
	__u64 pointer;

	/* No pointer means the entry filtered the call, or the program was attached while the call was
	   already under way. */
	if (!name)
		return 0;
	/* Copied out before the delete, because name points into the map's own storage, which may be
	   reused once the entry is gone. */
	pointer = *name;
	/* Removed whatever the result of the call, so that a later call of this thread cannot pick up
	   an old address. */
	bpf_map_delete_elem(&name_pointers_in_flight, &thread);
	/* Has to come before the report, since report_link_or_node is not given the name. */
	capture_name((const char *)pointer, true);
	return report_link_or_node(node, soft, mode, ret);
}

/* The first argument is the link's target and the second the name being made; the record is about
   the latter. */
SEC("tp/syscalls/sys_enter_symlink")
int symlink_enter_tp(struct syscall_enter_record *ctx)
{
	return keep_name_pointer(ctx->args[1], CREATEFILE);
}

/* A directory descriptor stands between target and new name, so the name is args[2]. */
SEC("tp/syscalls/sys_enter_symlinkat")
int symlinkat_enter_tp(struct syscall_enter_record *ctx)
{
	return keep_name_pointer(ctx->args[2], CREATEFILE);
}

/* Not a node but a soft link. The mode is 0, as the call passes none. */
SEC("tp/syscalls/sys_exit_symlink")
int symlink_exit_tp(struct syscall_exit_record *ctx)
{
	return report_link_or_node_by_path(false, true, 0, ctx->ret);
}

SEC("tp/syscalls/sys_exit_symlinkat")
int symlinkat_exit_tp(struct syscall_exit_record *ctx)
{
	return report_link_or_node_by_path(false, true, 0, ctx->ret);
}

SEC("tp/syscalls/sys_enter_link")
int link_enter_tp(struct syscall_enter_record *ctx)
{
	return keep_name_pointer(ctx->args[1], CREATEFILE);
}

/* Two pairs of descriptor and path: the existing file is in args[0] and args[1], the new name in
   args[3]. */
SEC("tp/syscalls/sys_enter_linkat")
int linkat_enter_tp(struct syscall_enter_record *ctx)
{
	return keep_name_pointer(ctx->args[3], CREATEFILE);
}

/* Both booleans false stand for a hard link: neither a node nor soft. */
SEC("tp/syscalls/sys_exit_link")
int link_exit_tp(struct syscall_exit_record *ctx)
{
	return report_link_or_node_by_path(false, false, 0, ctx->ret);
}

SEC("tp/syscalls/sys_exit_linkat")
int linkat_exit_tp(struct syscall_exit_record *ctx)
{
	return report_link_or_node_by_path(false, false, 0, ctx->ret);
}

/* mknod can make a named pipe as well as files and device nodes, so the pipe topic is asked about
   too. The name is the first argument here. */
SEC("tp/syscalls/sys_enter_mknod")
int mknod_enter_tp(struct syscall_enter_record *ctx)
{
	return keep_name_pointer(ctx->args[0], CREATEFILE | CREATEPIPE);
}

SEC("tp/syscalls/sys_enter_mknodat")
int mknodat_enter_tp(struct syscall_enter_record *ctx)
{
	return keep_name_pointer(ctx->args[1], CREATEFILE | CREATEPIPE);
}

/* The mode is read from the saved registers at the exit, so the name is the one thing carried over
   from the entry. Its type bits tell a pipe from a device or a regular file. */
SEC("tp/syscalls/sys_exit_mknod")
int mknod_exit_tp(struct syscall_exit_record *ctx)
{
	return report_link_or_node_by_path(true, false, SYSCALL_ARG2(syscall_regs()), ctx->ret);
}

/* The directory descriptor in front moves the mode to third place, as it moves the name to args[1]
   at the entry. */
SEC("tp/syscalls/sys_exit_mknodat")
int mknodat_exit_tp(struct syscall_exit_record *ctx)
{
	return report_link_or_node_by_path(true, false, SYSCALL_ARG3(syscall_regs()), ctx->ret);
}

#endif /* VARDEX_FILE_SYSCALL_ALTERNATIVES_BPF_H */
