/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/*
 * Task fields: the common record header. Objects that describe processes define
 * VARDEX_FULL_COMMON_INFO to 1 before including this file to also get the
 * umask, tracer and namespace numbers. Every kernel read is relocatable; a
 * read that faults leaves zeros.
 */
#ifndef VARDEX_TASK_BPF_H
#define VARDEX_TASK_BPF_H

#include <bpf/bpf_core_read.h>

#ifndef VARDEX_FULL_COMMON_INFO
#define VARDEX_FULL_COMMON_INFO 0
#endif

#define MAX_PARENT_STEPS 64

struct exe_path {
	char text[MAX_FILENAME_SIZE];
};

/* Defined once, in exe_path.bpf.c, and linked into every object. */
int vardex_exe_path(struct exe_path *dst);

static __always_inline __u32 get_task_sid(struct task_struct *task)
{
	struct pid *sid = BPF_CORE_READ(task, signal, pids[PIDTYPE_SID]);

	return sid ? BPF_CORE_READ(sid, numbers[0].nr) : 0;
}

static __always_inline __u32 pid_ns_inum(struct task_struct *task)
{
	struct pid *thread_pid;

	if (!task)
		return 0;
	thread_pid = BPF_CORE_READ(task, thread_pid);
	return thread_pid ? BPF_CORE_READ(thread_pid, numbers[0].ns, ns.inum) : 0;
}

/* The first ancestor that is its own real parent; NULL on a broken chain. */
static __always_inline struct task_struct *find_init_task(void)
{
	struct task_struct *task = (struct task_struct *)bpf_get_current_task();

	for (int i = 0; i < MAX_PARENT_STEPS; i++) {
		struct task_struct *parent = BPF_CORE_READ(task, real_parent);

		if (!parent)
			return NULL;
		if (parent == task)
			return task;
		task = parent;
	}
	return task;
}

static __always_inline void fill_process_details(struct ebpf_event *e, struct task_struct *task)
{
	struct process_info *info = &e->process_info;

	info->umask = BPF_CORE_READ(task, fs, umask);
	info->tracer_pid = BPF_CORE_READ(task, ptrace) ? BPF_CORE_READ(task, parent, tgid) : 0;
	info->cgroup_ns = BPF_CORE_READ(task, nsproxy, cgroup_ns, ns.inum);
	info->ipc_ns = BPF_CORE_READ(task, nsproxy, ipc_ns, ns.inum);
	info->mnt_ns = BPF_CORE_READ(task, nsproxy, mnt_ns, ns.inum);
	info->uts_ns = BPF_CORE_READ(task, nsproxy, uts_ns, ns.inum);
	info->time_ns = bpf_core_field_exists(struct nsproxy, time_ns)
				? BPF_CORE_READ(task, nsproxy, time_ns, ns.inum)
				: 0;
	info->user_ns = BPF_CORE_READ(task, cred, user_ns, ns.inum);
}

/* The header without the executable's path, for a record that names one of its own. */
static __always_inline void get_task_info(struct ebpf_event *e)
{
	struct task_struct *task = (struct task_struct *)bpf_get_current_task();
	struct task_struct *parent = BPF_CORE_READ(task, real_parent);
	__u64 pid_tgid = bpf_get_current_pid_tgid();
	__u64 uid_gid = bpf_get_current_uid_gid();

	e->timestamp = bpf_ktime_get_ns();
	e->pid = pid_tgid >> 32;
	e->tid = (__u32)pid_tgid;
	e->tgid = e->pid;
	e->pgid = e->pid;
	e->uid = (__u32)uid_gid;
	e->gid = uid_gid >> 32;
	bpf_get_current_comm(e->comm, sizeof(e->comm));
	/* The process id, as getppid() reports it, not the forking thread's id. */
	e->ppid = BPF_CORE_READ(parent, tgid);
	e->sid = get_task_sid(task);
	e->pns = pid_ns_inum(task);
	e->root_pns = pid_ns_inum(find_init_task());
	/* A failed string read leaves the destination zero-filled. */
	BPF_CORE_READ_STR_INTO(&e->pcomm, parent, real_parent, comm);
	BPF_CORE_READ_STR_INTO(&e->nodename, task, nsproxy, uts_ns, name.nodename);
	if (VARDEX_FULL_COMMON_INFO)
		fill_process_details(e, task);
}

static __always_inline void get_common_info(struct ebpf_event *e)
{
	get_task_info(e);
	vardex_exe_path((struct exe_path *)e->exe);
}

#endif /* VARDEX_TASK_BPF_H */
