// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/*
 * The path of the current task's executable, as the kernel holds it: built
 * from the dentries and mounts behind mm->exe_file, never from anything the
 * task can set about itself (comm, argv, its own memory).
 */
#include "maps.bpf.h"
#include "task.bpf.h"

/* Enough for every component and mount crossing of a path the record can hold. */
#define EXE_WALK_STEPS 64
#define EXE_WORK_HALF 1024
#define EXE_NAME_LIMIT 256
#define CUT_MARK "..."

/* A path built once per open executable file: every record of the processes that run it
 * (forked children share it) copies it from here. The inode and its number guard against
 * the file's memory being reused for another file. */
struct exe_cached {
	__u64 inode;
	__u64 ino;
	struct exe_path path;
};

struct {
	__uint(type, BPF_MAP_TYPE_LRU_HASH);
	__uint(max_entries, 1024);
	__type(key, __u64); /* the struct file */
	__type(value, struct exe_cached);
} exe_paths SEC(".maps");

struct exe_work {
	char buf[2 * EXE_WORK_HALF];
	struct exe_cached entry;
};

/* The path is built backwards from the end of the first half; the second half only gives the
 * verifier room for a masked offset plus a name. */
struct {
	__uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
	__uint(max_entries, 1);
	__type(key, __u32);
	__type(value, struct exe_work);
} exe_work SEC(".maps");

struct exe_walk {
	struct dentry *dentry;
	struct mount *mnt;
	__u32 off; /* first byte of the path built so far */
	__u32 cut;
};

static __always_inline struct mount *mount_of(struct vfsmount *vfsmnt)
{
	return (struct mount *)((char *)vfsmnt - bpf_core_field_offset(struct mount, mnt));
}

/* One step towards the root: a component prepended, or a mount crossed. */
static long exe_step(__u32 index, void *data)
{
	struct exe_walk *walk = data;
	__u32 zero = 0;
	struct exe_work *work = bpf_map_lookup_elem(&exe_work, &zero);
	/* Locals, not walk's members, go into the reads: the walk is no kernel type to relocate. */
	struct dentry *dentry = walk->dentry;
	struct mount *mnt = walk->mnt;
	struct dentry *parent = BPF_CORE_READ(dentry, d_parent);
	struct dentry *mnt_root = BPF_CORE_READ(mnt, mnt.mnt_root);
	struct qstr name;
	__u32 len, at;

	if (!work)
		return 1;
	if (dentry == mnt_root || dentry == parent) {
		struct mount *up = BPF_CORE_READ(mnt, mnt_parent);

		/* The root of the task's mount tree, or an entry cut off from it. */
		if (dentry != mnt_root || up == mnt)
			return 1;
		walk->dentry = BPF_CORE_READ(mnt, mnt_mountpoint);
		walk->mnt = up;
		return 0;
	}
	name = BPF_CORE_READ(dentry, d_name);
	len = name.len & (EXE_NAME_LIMIT - 1);
	/* Keep room for the cut mark in front. */
	if (len + 1 + sizeof(CUT_MARK) > walk->off) {
		walk->cut = 1;
		return 1;
	}
	at = walk->off - len - 1;
	if (bpf_probe_read_kernel(&work->buf[(at + 1) & (EXE_WORK_HALF - 1)], len, name.name) != 0) {
		walk->cut = 1;
		return 1;
	}
	work->buf[at & (EXE_WORK_HALF - 1)] = '/';
	walk->off = at;
	walk->dentry = parent;
	return 0;
}

/*
 * Writes the current task's executable path into `dst`. A task without one (a
 * kernel thread, or one that let go of its memory on exit) leaves it empty; a
 * path whose head did not fit starts with CUT_MARK, so a deep directory cannot
 * pass its tail off as a whole path.
 */
__noinline int vardex_exe_path(struct exe_path *dst)
{
	struct task_struct *task = (struct task_struct *)bpf_get_current_task();
	__u32 zero = 0;
	struct exe_work *work = bpf_map_lookup_elem(&exe_work, &zero);
	struct exe_walk walk = {};
	struct exe_cached *cached;
	struct inode *inode;
	struct file *exe;
	__u64 key, ino;

	if (!dst || !work)
		return 0;
	dst->text[0] = '\0';
	exe = BPF_CORE_READ(task, mm, exe_file);
	if (!exe)
		return 0;
	key = (__u64)exe;
	inode = BPF_CORE_READ(exe, f_inode);
	ino = BPF_CORE_READ(inode, i_ino);
	cached = bpf_map_lookup_elem(&exe_paths, &key);
	if (cached && cached->inode == (__u64)inode && cached->ino == ino) {
		bpf_probe_read_kernel_str(dst->text, sizeof(dst->text), cached->path.text);
		return 0;
	}
	walk.dentry = BPF_CORE_READ(exe, f_path.dentry);
	walk.mnt = mount_of(BPF_CORE_READ(exe, f_path.mnt));
	walk.off = EXE_WORK_HALF - 1;
	work->buf[EXE_WORK_HALF - 1] = '\0';
	bpf_loop(EXE_WALK_STEPS, exe_step, &walk, 0);
	if (walk.off == EXE_WORK_HALF - 1) {
		walk.off--;
		work->buf[walk.off] = '/';
	}
	if (walk.cut) {
		walk.off -= sizeof(CUT_MARK) - 1;
		__builtin_memcpy(&work->buf[walk.off & (EXE_WORK_HALF - 1)], CUT_MARK, sizeof(CUT_MARK) - 1);
	}
	bpf_probe_read_kernel_str(dst->text, sizeof(dst->text), &work->buf[walk.off & (EXE_WORK_HALF - 1)]);
	work->entry.inode = (__u64)inode;
	work->entry.ino = ino;
	bpf_probe_read_kernel_str(work->entry.path.text, sizeof(work->entry.path.text), dst->text);
	bpf_map_update_elem(&exe_paths, &key, &work->entry, BPF_ANY);
	return 0;
}
