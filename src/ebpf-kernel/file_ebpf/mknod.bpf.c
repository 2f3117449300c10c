// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Device nodes and FIFOs made. */
#include "file_record.bpf.h"
#include "link_names.bpf.h"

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

/* Stand-ins on kernels without BPF trampolines: the same records from system-call tracepoints. */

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

SEC("tp/syscalls/sys_exit_mknod")
int mknod_exit_tp(struct syscall_exit_record *ctx)
{
	return report_link_or_node_by_path(true, false, SYSCALL_ARG2(syscall_regs()), ctx->ret);
}

SEC("tp/syscalls/sys_exit_mknodat")
int mknodat_exit_tp(struct syscall_exit_record *ctx)
{
	return report_link_or_node_by_path(true, false, SYSCALL_ARG3(syscall_regs()), ctx->ret);
}
