/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/* What the process operations share: the full process header and the self filter. */
#ifndef VARDEX_PROCESS_RECORD_BPF_H
#define VARDEX_PROCESS_RECORD_BPF_H

#define VARDEX_FULL_COMMON_INFO 1
#include "record.bpf.h"
#include "gate.bpf.h"
#include "self_filter.bpf.h"
#include "syscall_args.bpf.h"
#include "process_ebpf/process_programs.h"
#include <bpf/bpf_tracing.h>

#endif /* VARDEX_PROCESS_RECORD_BPF_H */
