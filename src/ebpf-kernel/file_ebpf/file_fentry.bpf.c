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
#include <bpf/bpf_tracing.h>

#define ENOSPC 28

/* Set by the loader from the kernel's BTF: since 6.15 vfs_mkdir returns a dentry. */
const volatile bool mkdir_returns_dentry = false;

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
	bpf_ringbuf_submit(e, 0);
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

SEC("fexit/do_filp_open")
int BPF_PROG(do_filp_open_exit, int dfd, struct filename *pathname, const struct open_flags *op,
	     struct file *ret)
{
	int open_flag, intent, type = CREATEFILE;
	bool failed = IS_ERR_VALUE(ret);
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(CREATEFILE | WRITEFILE | READFILE))
		return 0;
	open_flag = BPF_CORE_READ(op, open_flag);
	intent = BPF_CORE_READ(op, intent);
	if (!failed) {
		if (!(open_flag & VARDEX_O_CREAT) && !(intent & VARDEX_LOOKUP_CREATE))
			return 0;
		/* An existing file opened with create intent is no creation. */
		if (!(BPF_CORE_READ(ret, f_mode) & VARDEX_FMODE_CREATED))
			return 0;
	} else if (open_flag & (VARDEX_O_APPEND | VARDEX_O_WRONLY | VARDEX_O_RDWR)) {
		type = WRITEFILE;
	} else if (!(open_flag & VARDEX_O_CREAT) && !(intent & VARDEX_LOOKUP_CREATE)) {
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
	bpf_probe_read_kernel_str(e->finfo.filename, sizeof(e->finfo.filename),
				  BPF_CORE_READ(pathname, name));
	finish_event(e);
	return 0;
}

SEC("fexit/vfs_write")
int BPF_PROG(fexit_vfs_write, struct file *file, const char *buf, size_t count, loff_t *pos,
	     ssize_t ret)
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

SEC("fexit/vfs_read")
int BPF_PROG(fexit_vfs_read, struct file *file, char *buf, size_t count, loff_t *pos, ssize_t ret)
{
	struct ebpf_event *e;

	/* Every read on the system passes here: the gate comes first. */
	if (is_disable(READFILE))
		return 0;
	RETURN_ZERO_IF_OURSELF;
	e = begin_event(READFILE, ret < 0);
	if (!e)
		return 0;
	set_text(e->event_name, EVENT_READFILE);
	read_entry_name(e->finfo.filename, BPF_CORE_READ(file, f_path.dentry));
	finish_event(e);
	return 0;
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

SEC("fexit/vfs_unlink")
int BPF_PROG(fexit_vfs_unlink, void *idmap, struct inode *dir, struct dentry *dentry)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	e = begin_event(DELFILE, int_result_failed(ctx));
	if (!e)
		return 0;
	set_text(e->event_name, EVENT_DELFILE);
	build_dentry_path(e->finfo.filename, dentry);
	finish_event(e);
	return 0;
}

SEC("fexit/vfs_rmdir")
int BPF_PROG(fexit_vfs_rmdir, void *idmap, struct inode *dir, struct dentry *dentry)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	e = begin_event(DELFILE, int_result_failed(ctx));
	if (!e)
		return 0;
	set_text(e->event_name, EVENT_DELFOLDER);
	build_dentry_path(e->finfo.filename, dentry);
	finish_event(e);
	return 0;
}

SEC("fexit/vfs_mkdir")
int BPF_PROG(fexit_vfs_mkdir, void *idmap, struct inode *dir, struct dentry *dentry)
{
	struct ebpf_event *e;
	__u64 ret = 0;
	bool failed;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(CREATEFILE))
		return 0;
	bpf_get_func_ret(ctx, &ret);
	failed = mkdir_returns_dentry ? IS_ERR_VALUE(ret) : (int)ret != 0;
	e = begin_event(CREATEFILE, failed);
	if (!e)
		return 0;
	set_text(e->event_name, EVENT_CREATEFOLDER);
	read_inline_name(e->finfo.filename, dentry);
	finish_event(e);
	return 0;
}

/* ---- times, mode, owner ---- */

static __always_inline int emit_utimes(struct path *path, bool at_exit, int ret)
{
	struct dentry *dentry = BPF_CORE_READ(path, dentry);
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETFILEATTR))
		return 0;
	e = begin_attr_event(at_exit && ret != 0);
	if (!e)
		return 0;
	set_text(e->event_name, EVENT_SETFILEATTR);
	if (at_exit)
		set_marker(e, "time");
	else
		set_marker(e, "time_start");
	read_inode_times(e, BPF_CORE_READ(dentry, d_inode));
	read_entry_name(e->finfo.filename, dentry);
	finish_event(e);
	return 0;
}

SEC("fentry/vfs_utimes")
int BPF_PROG(fentry_vfs_utimes, struct path *path)
{
	return emit_utimes(path, false, 0);
}

SEC("fexit/vfs_utimes")
int BPF_PROG(fexit_vfs_utimes, struct path *path, struct timespec64 *times, int ret)
{
	return emit_utimes(path, true, ret);
}

SEC("fentry/chmod_common")
int BPF_PROG(fentry_chmod_common, struct path *path, umode_t mode)
{
	struct dentry *dentry = BPF_CORE_READ(path, dentry);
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
	permission_text(e->finfo.old_value, BPF_CORE_READ(dentry, d_inode, i_mode));
	read_entry_name(e->finfo.filename, dentry);
	finish_event(e);
	return 0;
}

SEC("fexit/chmod_common")
int BPF_PROG(fexit_chmod_common, struct path *path, umode_t mode, int ret)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETFILEATTR))
		return 0;
	e = begin_attr_event(ret < 0);
	if (!e)
		return 0;
	set_text(e->event_name, EVENT_SETFILEATTR);
	set_marker(e, "chmod");
	read_entry_name(e->finfo.filename, BPF_CORE_READ(path, dentry));
	finish_event(e);
	return 0;
}

SEC("fentry/chown_common")
int BPF_PROG(fentry_chown_common, struct path *path, uid_t user, gid_t group)
{
	struct dentry *dentry = BPF_CORE_READ(path, dentry);
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETFILEATTR))
		return 0;
	e = begin_event(SETFILEATTR, false);
	if (!e)
		return 0;
	set_text(e->event_name, EVENT_SETFILEATTR);
	set_marker(e, "chown_start");
	e->old_user = BPF_CORE_READ(dentry, d_inode, i_uid.val);
	e->old_group = BPF_CORE_READ(dentry, d_inode, i_gid.val);
	e->user = user == (uid_t)-1 ? e->old_user : user;
	e->group = group == (gid_t)-1 ? e->old_group : group;
	read_entry_name(e->finfo.filename, dentry);
	finish_event(e);
	return 0;
}

SEC("fexit/chown_common")
int BPF_PROG(fexit_chown_common, struct path *path, uid_t user, gid_t group, int ret)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETFILEATTR))
		return 0;
	e = begin_event(SETFILEATTR, ret < 0);
	if (!e)
		return 0;
	set_text(e->event_name, EVENT_SETFILEATTR);
	set_marker(e, "chown");
	read_entry_name(e->finfo.filename, BPF_CORE_READ(path, dentry));
	finish_event(e);
	return 0;
}

/* ---- extended attributes and ACLs ---- */

static __always_inline int emit_xattr(struct dentry *dentry, const char *name, bool failed,
				      int variant)
{
	struct ebpf_event *e;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETFILEATTR))
		return 0;
	e = begin_attr_event(failed);
	if (!e)
		return 0;
	if (variant == 0)
		set_text(e->event_name, EVENT_SETFILEATTR_END);
	else if (variant == 1)
		set_text(e->event_name, EVENT_SETFILEATTR_ACL);
	else if (variant == 2)
		set_text(e->event_name, EVENT_REMOVEXATTR_START);
	else
		set_text(e->event_name, EVENT_REMOVEXATTR_END);
	bpf_probe_read_kernel_str(e->finfo.name, sizeof(e->finfo.name), name);
	read_inline_name(e->finfo.filename, dentry);
	finish_event(e);
	return 0;
}

SEC("fexit/vfs_setxattr")
int BPF_PROG(fexit__vfs_setxattr, void *idmap, struct dentry *dentry, const char *name,
	     const void *value, size_t size, int flags, int ret)
{
	return emit_xattr(dentry, name, ret < 0, 0);
}

SEC("fexit/do_set_acl")
int BPF_PROG(fexit_do_set_acl, void *idmap, struct dentry *dentry, const char *acl_name,
	     const void *kvalue, size_t size, int ret)
{
	return emit_xattr(dentry, acl_name, ret < 0, 1);
}

SEC("fentry/__vfs_removexattr_locked")
int BPF_PROG(fentry__vfs_removexattr_locked, void *idmap, struct dentry *dentry, const char *name)
{
	return emit_xattr(dentry, name, false, 2);
}

SEC("fexit/__vfs_removexattr_locked")
int BPF_PROG(fexit__vfs_removexattr_locked, void *idmap, struct dentry *dentry, const char *name,
	     void *delegated_inode, int ret)
{
	return emit_xattr(dentry, name, ret < 0, 3);
}

SEC("fexit/do_get_acl")
int BPF_PROG(fexit_do_get_acl, void *idmap, struct dentry *dentry, const char *acl_name,
	     void *kvalue, size_t size, ssize_t ret)
{
	struct ebpf_event *e;
	__u32 length = size < MAX_SIZE ? size : MAX_SIZE;

	RETURN_ZERO_IF_OURSELF;
	if (is_disable(SETFILEATTR))
		return 0;
	e = begin_attr_event(false);
	if (!e)
		return 0;
	set_text(e->event_name, EVENT_GETFILEATTR);
	bpf_probe_read_kernel_str(e->finfo.name, sizeof(e->finfo.name), acl_name);
	if (length > 0 && length <= MAX_SIZE)
		bpf_probe_read_kernel(e->finfo.old_value, length, kvalue);
	read_inline_name(e->finfo.filename, dentry);
	finish_event(e);
	return 0;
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

static __always_inline int emit_link(struct filename *path, bool soft, int ret)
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
	bpf_probe_read_kernel_str(e->finfo.filename, sizeof(e->finfo.filename),
				  BPF_CORE_READ(path, name));
	finish_event(e);
	return 0;
}

SEC("fexit/do_symlinkat")
int BPF_PROG(fexit_do_symlinkat, struct filename *from, int newdfd, struct filename *to, int ret)
{
	return emit_link(to, true, ret);
}

SEC("fexit/do_linkat")
int BPF_PROG(fexit_do_linkat, int olddfd, struct filename *old, int newdfd, struct filename *new,
	     int flags, int ret)
{
	return emit_link(new, false, ret);
}

SEC("fexit/do_mknodat")
int BPF_PROG(fexit_do_mknodat, int dfd, struct filename *name, umode_t mode, unsigned int dev,
	     int ret)
{
	const unsigned int kind = mode & VARDEX_S_IFMT;
	const char *path = BPF_CORE_READ(name, name);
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
		bpf_probe_read_kernel_str(e->pipe_name, sizeof(e->pipe_name), path);
	} else {
		set_text(e->event_name, EVENT_CREATEDEVICE);
	}
	bpf_probe_read_kernel_str(e->finfo.filename, sizeof(e->finfo.filename), path);
	bpf_ringbuf_submit(e, 0);
	return 0;
}
