/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/*
 * System calls that install new credentials, for the credential-change probe
 * on kernels without BPF trampolines. Shared by the object (one entry and one
 * exit program per call) and the loader (their names).
 */
#ifndef VARDEX_CRED_CHANGE_SYSCALLS_H
#define VARDEX_CRED_CHANGE_SYSCALLS_H

#define CRED_CHANGE_SYSCALLS(X)                                                \
	X(setuid)                                                              \
	X(setgid)                                                              \
	X(setreuid)                                                            \
	X(setregid)                                                            \
	X(setresuid)                                                           \
	X(setresgid)                                                           \
	X(setfsuid)                                                            \
	X(setfsgid)                                                            \
	X(setgroups)                                                           \
	X(capset)                                                              \
	X(execve)                                                              \
	X(execveat)

#endif /* VARDEX_CRED_CHANGE_SYSCALLS_H */
