// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/*
 * The virtual file system: failed and creating opens, reads and writes,
 * deletions, folders, links and device nodes, and changes of times, mode,
 * owner, name, extended attributes and ACLs.
 */
#include "vardex_maps.bpf.h"
#include "vardex_self_filter.bpf.h"
#include "vardex_common_info.bpf.h"
#include "vardex_file_helpers.bpf.h"
#include "vardex_syscall_tp.bpf.h"
#include "vardex_file_syscall_helpers.bpf.h"
#include <bpf/bpf_tracing.h>

#define ENOSPC 28

/* Set by the loader from the kernel's BTF: since 6.15 vfs_mkdir returns a dentry. */
const volatile bool mkdir_returns_dentry = false;
/* Set by the loader from the kernel's BTF: since 6.2 ACL names take their own calls (do_set_acl). */
const volatile bool acl_calls_separate = false;

static __always_inline struct ebpf_event *begin_event(int type, bool failed)
{
	struct ebpf_event *e = reserve_event();

	if (!e)
		return NULL;
	e->type = type;
	set_status(e, failed);
	return e;
}

static __always_inline void finish_event(struct ebpf_event *e)
{
	get_common_info(e);
	submit_event(e);
}

/* An attribute record: the entry's name and a marker or attribute name. */
static __always_inline struct ebpf_event *begin_attr_event(bool failed)
{
	struct ebpf_event *e = begin_event(SETFILEATTR, failed);

	if (e)
		clear_values(e);
	return e;
}

/* ---- opens, reads, writes ---- */

/*
 * A failed open is typed by what it asked for; a successful one is reported
 * only when it created the file. The name is the path as passed.
 */
static __always_inline int emit_open(int open_flag, bool create_intent, struct file *opened, bool failed,
				     const char *name, bool user_name)
{
	int type = CREATEFILE;
	struct ebpf_event *e;

	if (!failed) {
		if (!create_intent)
			return 0;
		/* An existing file opened with create intent is no creation. */
		if (!(BPF_CORE_READ(opened, f_mode) & VARDEX_FMODE_CREATED))
			return 0;
	} else if (open_flag & (VARDEX_O_APPEND | VARDEX_O_WRONLY | VARDEX_O_RDWR)) {
		type = WRITEFILE;
	} else if (!create_intent) {
		type = READFILE;
	}
	e = begin_event(type, failed);
	if (!e)
		return 0;
	if (failed) {
		bpf_get_current_comm(e->comm, sizeof(e->comm));
		if (e->comm[0] == 'r' && e->comm[1] == 'm')
			e->type = type = DELFILE;
	}
	if (type == CREATEFILE)
		set_text(e->event_name, EVENT_CREATEFILE);
	else if (type == WRITEFILE)
		set_text(e->event_name, EVENT_WRITEFILE);
	else if (type == READFILE)
		set_text(e->event_name, EVENT_READFILE);
	else
		set_text(e->event_name, EVENT_DELFILE);
	if (user_name)
		bpf_probe_read_user_str(e->finfo.filename, sizeof(e->finfo.filename), name);
	else
		bpf_probe_read_kernel_str(e->finfo.filename, sizeof(e->finfo.filename), name);
	finish_event(e);
	return 0;
}

SEC("fexit/do_filp_open")
int BPF_PROG(do_filp_open_exit, int dfd, struct filename *pathname, const struct open_flags *op,
	     struct file *ret)
{
	int open_flag;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(CREATEFILE | WRITEFILE | READFILE))
		return 0;
	open_flag = BPF_CORE_READ(op, open_flag);
	return emit_open(open_flag,
			 (open_flag & VARDEX_O_CREAT) || (BPF_CORE_READ(op, intent) & VARDEX_LOOKUP_CREATE),
			 ret, IS_ERR_VALUE(ret), BPF_CORE_READ(pathname, name), false);
}

static __always_inline int emit_write(struct file *file, ssize_t ret)
{
	struct ebpf_event *e;
	dev_t dev;

	RETURN_ZERO_IF_OURSELF;
	/* A full disk is always reported, whatever the topic and the file type. */
	if (ret != -ENOSPC) {
		if (is_disable(WRITEFILE))
			return 0;
		if ((BPF_CORE_READ(file, f_inode, i_mode) & VARDEX_S_IFMT) != VARDEX_S_IFREG)
			return 0;
	}
	e = begin_event(WRITEFILE, ret <= 0);
	if (!e)
		return 0;
	dev = BPF_CORE_READ(file, f_inode, i_sb, s_dev);
	e->major = dev >> 20;
	e->minor = dev & 0xFFFFF;
	e->ret = ret;
	set_text(e->event_name, EVENT_WRITEFILE);
	read_entry_name(e->finfo.filename, BPF_CORE_READ(file, f_path.dentry));
	finish_event(e);
	return 0;
}

SEC("fexit/vfs_write")
int BPF_PROG(fexit_vfs_write, struct file *file, const char *buf, size_t count, loff_t *pos,
	     ssize_t ret)
{
	return emit_write(file, ret);
}

/* Callers check the topic first: every read on the system passes them. */
static __always_inline int emit_read(struct file *file, ssize_t ret)
{
	struct ebpf_event *e = begin_event(READFILE, ret < 0);

	if (!e)
		return 0;
	set_text(e->event_name, EVENT_READFILE);
	read_entry_name(e->finfo.filename, BPF_CORE_READ(file, f_path.dentry));
	finish_event(e);
	return 0;
}

SEC("fexit/vfs_read")
int BPF_PROG(fexit_vfs_read, struct file *file, char *buf, size_t count, loff_t *pos, ssize_t ret)
{
	if (is_disable(READFILE))
		return 0;
	RETURN_ZERO_IF_OURSELF;
	return emit_read(file, ret);
}

/* ---- deletions and folders ---- */

/*
 * Argument counts and return types of these differ between kernels (7.x adds
 * a delegation argument, 6.15 made vfs_mkdir return a dentry), so the result
 * is read through the helper rather than by position.
 */
static __always_inline bool int_result_failed(void *ctx)
{
	__u64 ret = 0;

	bpf_get_func_ret(ctx, &ret);
	return (int)ret != 0;
}

/*
 * The path within the entry's filesystem, or as near to it as a path as passed
 * (relative to the directory behind dirfd) comes.
 */
static __always_inline int emit_deletion(bool folder, bool failed, struct dentry *dentry, long dirfd,
					 const char *path)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	/* Nothing but the deletion's own line needs the record. */
	if (is_disable(DELFILE))
		return 0;
	e = begin_event(DELFILE, failed);
	if (!e)
		return 0;
	if (folder)
		set_text(e->event_name, EVENT_DELFOLDER);
	else
		set_text(e->event_name, EVENT_DELFILE);
	if (path)
		read_user_path_within_fs(e->finfo.filename, dirfd, path);
	else
		build_dentry_path(e->finfo.filename, dentry);
	finish_event(e);
	return 0;
}

SEC("fexit/vfs_unlink")
int BPF_PROG(fexit_vfs_unlink, void *idmap, struct inode *dir, struct dentry *dentry)
{
	return emit_deletion(false, int_result_failed(ctx), dentry, 0, NULL);
}

SEC("fexit/vfs_rmdir")
int BPF_PROG(fexit_vfs_rmdir, void *idmap, struct inode *dir, struct dentry *dentry)
{
	return emit_deletion(true, int_result_failed(ctx), dentry, 0, NULL);
}

static __always_inline int emit_mkdir(bool failed, struct dentry *dentry, const char *path)
{
	struct ebpf_event *e = begin_event(CREATEFILE, failed);

	if (!e)
		return 0;
	set_text(e->event_name, EVENT_CREATEFOLDER);
	read_inline_name_of(e->finfo.filename, dentry, path);
	finish_event(e);
	return 0;
}

SEC("fexit/vfs_mkdir")
int BPF_PROG(fexit_vfs_mkdir, void *idmap, struct inode *dir, struct dentry *dentry)
{
	__u64 ret = 0;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(CREATEFILE))
		return 0;
	bpf_get_func_ret(ctx, &ret);
	return emit_mkdir(mkdir_returns_dentry ? IS_ERR_VALUE(ret) : (int)ret != 0, dentry, NULL);
}

/* ---- times, mode, owner ---- */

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

/* Without an entry the old permissions stay empty. */
static __always_inline int emit_chmod_start(struct dentry *dentry, const char *path, umode_t mode)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETFILEATTR))
		return 0;
	e = begin_event(SETFILEATTR, false);
	if (!e)
		return 0;
	set_text(e->event_name, EVENT_SETFILEATTR);
	set_marker(e, "chmod_start");
	permission_text(e->finfo.value, mode);
	if (dentry)
		permission_text(e->finfo.old_value, BPF_CORE_READ(dentry, d_inode, i_mode));
	else
		__builtin_memset(e->finfo.old_value, 0, sizeof(e->finfo.old_value));
	read_name_of(e->finfo.filename, dentry, path);
	finish_event(e);
	return 0;
}

static __always_inline int emit_chmod_end(struct dentry *dentry, const char *path, bool failed)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETFILEATTR))
		return 0;
	e = begin_attr_event(failed);
	if (!e)
		return 0;
	set_text(e->event_name, EVENT_SETFILEATTR);
	set_marker(e, "chmod");
	read_name_of(e->finfo.filename, dentry, path);
	finish_event(e);
	return 0;
}

SEC("fentry/chmod_common")
int BPF_PROG(fentry_chmod_common, struct path *path, umode_t mode)
{
	return emit_chmod_start(BPF_CORE_READ(path, dentry), NULL, mode);
}

SEC("fexit/chmod_common")
int BPF_PROG(fexit_chmod_common, struct path *path, umode_t mode, int ret)
{
	return emit_chmod_end(BPF_CORE_READ(path, dentry), NULL, ret < 0);
}

/* Without an entry the old owner and group read as zero, as a failed read leaves them. */
static __always_inline int emit_chown_start(struct dentry *dentry, const char *path, uid_t user, gid_t group)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETFILEATTR))
		return 0;
	e = begin_event(SETFILEATTR, false);
	if (!e)
		return 0;
	set_text(e->event_name, EVENT_SETFILEATTR);
	set_marker(e, "chown_start");
	e->old_user = dentry ? BPF_CORE_READ(dentry, d_inode, i_uid.val) : 0;
	e->old_group = dentry ? BPF_CORE_READ(dentry, d_inode, i_gid.val) : 0;
	e->user = user == (uid_t)-1 ? e->old_user : user;
	e->group = group == (gid_t)-1 ? e->old_group : group;
	read_name_of(e->finfo.filename, dentry, path);
	finish_event(e);
	return 0;
}

static __always_inline int emit_chown_end(struct dentry *dentry, const char *path, bool failed)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETFILEATTR))
		return 0;
	e = begin_event(SETFILEATTR, failed);
	if (!e)
		return 0;
	set_text(e->event_name, EVENT_SETFILEATTR);
	set_marker(e, "chown");
	read_name_of(e->finfo.filename, dentry, path);
	finish_event(e);
	return 0;
}

SEC("fentry/chown_common")
int BPF_PROG(fentry_chown_common, struct path *path, uid_t user, gid_t group)
{
	return emit_chown_start(BPF_CORE_READ(path, dentry), NULL, user, group);
}

SEC("fexit/chown_common")
int BPF_PROG(fexit_chown_common, struct path *path, uid_t user, gid_t group, int ret)
{
	return emit_chown_end(BPF_CORE_READ(path, dentry), NULL, ret < 0);
}

/* ---- extended attributes and ACLs ---- */

static __always_inline bool same_text(const char *a, const char *b, int size)
{
	for (int i = 0; i < size; i++)
		if (a[i] != b[i])
			return false;
	return true;
}

static __always_inline bool is_acl_name(const char *name, bool from_user)
{
	char text[32] = {};

	if (from_user)
		bpf_probe_read_user_str(text, sizeof(text), name);
	else
		bpf_probe_read_kernel_str(text, sizeof(text), name);
	return same_text(text, "system.posix_acl_access", sizeof("system.posix_acl_access")) ||
	       same_text(text, "system.posix_acl_default", sizeof("system.posix_acl_default"));
}

/*
 * Before 6.2 ACLs are set and read as extended attributes: the ACL programs
 * then attach to vfs_setxattr and vfs_getxattr (the loader retargets them)
 * and take the ACL names, which the attribute program leaves to them, so that
 * ACL changes read the same on every kernel.
 */
static __always_inline bool acl_through_xattr_calls(const char *name)
{
	return !acl_calls_separate && is_acl_name(name, false);
}

enum xattr_variant { XATTR_SET, XATTR_SET_ACL, XATTR_REMOVE_START, XATTR_REMOVE_END };

static __always_inline int emit_xattr(struct dentry *dentry, const char *path, const char *name,
				      bool user_name, bool failed, enum xattr_variant variant)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETFILEATTR))
		return 0;
	e = begin_attr_event(failed);
	if (!e)
		return 0;
	if (variant == XATTR_SET)
		set_text(e->event_name, EVENT_SETFILEATTR_END);
	else if (variant == XATTR_SET_ACL)
		set_text(e->event_name, EVENT_SETFILEATTR_ACL);
	else if (variant == XATTR_REMOVE_START)
		set_text(e->event_name, EVENT_REMOVEXATTR_START);
	else
		set_text(e->event_name, EVENT_REMOVEXATTR_END);
	if (user_name)
		bpf_probe_read_user_str(e->finfo.name, sizeof(e->finfo.name), name);
	else
		bpf_probe_read_kernel_str(e->finfo.name, sizeof(e->finfo.name), name);
	read_inline_name_of(e->finfo.filename, dentry, path);
	finish_event(e);
	return 0;
}

SEC("fexit/vfs_setxattr")
int BPF_PROG(fexit__vfs_setxattr, void *idmap, struct dentry *dentry, const char *name,
	     const void *value, size_t size, int flags, int ret)
{
	if (acl_through_xattr_calls(name))
		return 0;
	return emit_xattr(dentry, NULL, name, false, ret < 0, XATTR_SET);
}

/* The result by the helper: vfs_setxattr, which this stands in for before 6.2, has one argument more. */
SEC("fexit/do_set_acl")
int BPF_PROG(fexit_do_set_acl, void *idmap, struct dentry *dentry, const char *acl_name)
{
	if (!acl_calls_separate && !is_acl_name(acl_name, false))
		return 0;
	return emit_xattr(dentry, NULL, acl_name, false, int_result_failed(ctx), XATTR_SET_ACL);
}

SEC("fentry/__vfs_removexattr_locked")
int BPF_PROG(fentry__vfs_removexattr_locked, void *idmap, struct dentry *dentry, const char *name)
{
	return emit_xattr(dentry, NULL, name, false, false, XATTR_REMOVE_START);
}

SEC("fexit/__vfs_removexattr_locked")
int BPF_PROG(fexit__vfs_removexattr_locked, void *idmap, struct dentry *dentry, const char *name,
	     void *delegated_inode, int ret)
{
	return emit_xattr(dentry, NULL, name, false, ret < 0, XATTR_REMOVE_END);
}

/* The value as the call returned it; bytes past its length stay zero. */
static __always_inline int emit_get_acl(struct dentry *dentry, const char *path, const char *acl_name,
					bool from_user, const void *value, __u32 length)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETFILEATTR))
		return 0;
	e = begin_attr_event(false);
	if (!e)
		return 0;
	set_text(e->event_name, EVENT_GETFILEATTR);
	if (from_user) {
		bpf_probe_read_user_str(e->finfo.name, sizeof(e->finfo.name), acl_name);
		if (length > 0 && length <= MAX_SIZE)
			bpf_probe_read_user(e->finfo.old_value, length, value);
	} else {
		bpf_probe_read_kernel_str(e->finfo.name, sizeof(e->finfo.name), acl_name);
		if (length > 0 && length <= MAX_SIZE)
			bpf_probe_read_kernel(e->finfo.old_value, length, value);
	}
	keep_raw_old_value(e, length);
	read_inline_name_of(e->finfo.filename, dentry, path);
	finish_event(e);
	return 0;
}

SEC("fexit/do_get_acl")
int BPF_PROG(fexit_do_get_acl, void *idmap, struct dentry *dentry, const char *acl_name,
	     void *kvalue, size_t size, ssize_t ret)
{
	if (!acl_calls_separate && !is_acl_name(acl_name, false))
		return 0;
	return emit_get_acl(dentry, NULL, acl_name, false, kvalue, size < MAX_SIZE ? size : MAX_SIZE);
}

/* ---- rename ---- */

static __always_inline int emit_rename(struct renamedata *rd, bool at_exit, int ret)
{
	struct dentry *old_dentry = BPF_CORE_READ(rd, old_dentry);
	struct dentry *new_dentry = BPF_CORE_READ(rd, new_dentry);
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETFILEATTR))
		return 0;
	e = begin_event(SETFILEATTR, at_exit && ret != 0);
	if (!e)
		return 0;
	set_text(e->event_name, EVENT_SETFILEATTR);
	if (at_exit)
		set_marker(e, "rename");
	else
		set_marker(e, "rename_start");
	bpf_probe_read_kernel_str(e->finfo.value, sizeof(e->finfo.value),
				  BPF_CORE_READ(new_dentry, d_name.name));
	bpf_probe_read_kernel_str(e->finfo.old_value, sizeof(e->finfo.old_value),
				  BPF_CORE_READ(old_dentry, d_name.name));
	read_entry_name(e->finfo.filename, old_dentry);
	finish_event(e);
	return 0;
}

SEC("fentry/vfs_rename")
int BPF_PROG(fentry_vfs_rename, struct renamedata *rd)
{
	return emit_rename(rd, false, 0);
}

SEC("fexit/vfs_rename")
int BPF_PROG(fexit_vfs_rename, struct renamedata *rd, int ret)
{
	return emit_rename(rd, true, ret);
}

/* ---- links and device nodes ---- */

static __always_inline int keep_link_name(const char *name, bool from_user, int topics)
{
	RETURN_ZERO_IF_OURSELF;
	if (is_disable(topics))
		return 0;
	capture_name(name, from_user);
	return 0;
}

static __always_inline int emit_link(const char *name, bool soft, int ret)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(CREATEFILE))
		return 0;
	e = begin_event(CREATEFILE, ret != 0);
	if (!e)
		return 0;
	if (soft)
		set_text(e->event_name, EVENT_CREATESOFTLINK);
	else
		set_text(e->event_name, EVENT_CREATEHARDLINK);
	bpf_probe_read_kernel_str(e->finfo.filename, sizeof(e->finfo.filename), name);
	finish_event(e);
	return 0;
}

static __always_inline int emit_mknod(const char *name, umode_t mode, int ret)
{
	const unsigned int kind = mode & VARDEX_S_IFMT;
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(CREATEFILE) && is_disable(CREATEPIPE))
		return 0;
	/* Regular files and sockets made by mknod are left to the open and socket paths. */
	if (kind != VARDEX_S_IFIFO && kind != VARDEX_S_IFCHR && kind != VARDEX_S_IFBLK)
		return 0;
	e = begin_event(kind == VARDEX_S_IFIFO ? CREATEPIPE : CREATEFILE, ret != 0);
	if (!e)
		return 0;
	get_common_info(e);
	if (kind == VARDEX_S_IFIFO) {
		set_text(e->event_name, EVENT_CREATEPIPE_MKNOD);
		e->have_pipe = 1;
		__builtin_memset(e->pipe_name, 0, sizeof(e->pipe_name));
		bpf_probe_read_kernel_str(e->pipe_name, sizeof(e->pipe_name), name);
	} else {
		set_text(e->event_name, EVENT_CREATEDEVICE);
	}
	bpf_probe_read_kernel_str(e->finfo.filename, sizeof(e->finfo.filename), name);
	submit_event(e);
	return 0;
}

/*
 * The name kept at the entry; without one (the entry came before the topic
 * was enabled) the function's own copy, which may already be freed.
 */
/*
 * The name kept at the entry: the function frees its own copy before it
 * returns. Without one (the topic was enabled during the call, or the entry
 * was evicted) nothing is reported.
 */
static __always_inline int report_link_or_node(bool node, bool soft, umode_t mode, int ret)
{
	__u64 thread = bpf_get_current_pid_tgid();
	struct captured_name *kept = bpf_map_lookup_elem(&names_in_flight, &thread);

	if (!kept)
		return 0;
	if (node)
		emit_mknod(kept->name, mode, ret);
	else
		emit_link(kept->name, soft, ret);
	bpf_map_delete_elem(&names_in_flight, &thread);
	return 0;
}

SEC("fentry/do_symlinkat")
int BPF_PROG(fentry_do_symlinkat, struct filename *from, int newdfd, struct filename *to)
{
	return keep_link_name(BPF_CORE_READ(to, name), false, CREATEFILE);
}

SEC("fexit/do_symlinkat")
int BPF_PROG(fexit_do_symlinkat, struct filename *from, int newdfd, struct filename *to, int ret)
{
	return report_link_or_node(false, true, 0, ret);
}

SEC("fentry/do_linkat")
int BPF_PROG(fentry_do_linkat, int olddfd, struct filename *old, int newdfd, struct filename *new)
{
	return keep_link_name(BPF_CORE_READ(new, name), false, CREATEFILE);
}

SEC("fexit/do_linkat")
int BPF_PROG(fexit_do_linkat, int olddfd, struct filename *old, int newdfd, struct filename *new,
	     int flags, int ret)
{
	return report_link_or_node(false, false, 0, ret);
}

SEC("fentry/do_mknodat")
int BPF_PROG(fentry_do_mknodat, int dfd, struct filename *name)
{
	return keep_link_name(BPF_CORE_READ(name, name), false, CREATEFILE | CREATEPIPE);
}

SEC("fexit/do_mknodat")
int BPF_PROG(fexit_do_mknodat, int dfd, struct filename *name, umode_t mode, unsigned int dev,
	     int ret)
{
	return report_link_or_node(true, false, mode, ret);
}

/* The same records on kernels without BPF trampolines, from system-call tracepoints. */
#include "file_syscall_alternatives.bpf.h"
