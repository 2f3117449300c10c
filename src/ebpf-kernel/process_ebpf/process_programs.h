/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/*
 * Tracepoint programs of the process object generated from lists of system
 * calls, for both sides: the object defines one program (or one entry and one
 * exit program) per call, the loader's alternatives table names them.
 */
#ifndef VARDEX_PROCESS_PROGRAMS_H
#define VARDEX_PROCESS_PROGRAMS_H

/* Calls that install new credentials: their entries and exits stand in for handle_commit_creds. */
#define CRED_CHANGE_CALLS(X)                                                   \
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
#define CRED_CHANGE_ENTRY(call) creds_##call##_enter
#define CRED_CHANGE_EXIT(call) creds_##call##_exit

/* Calls that run a program: their entries keep the caller's comm for handle_bprm_check_tp. */
#define EXEC_CALLS(X) X(execve) X(execveat)
#define EXEC_CALLER_STAND_IN(call) keep_##call##_caller_tp

/* Calls whose exits report an id query: they stand in for handle_getuid and handle_getgid. */
#define UID_QUERY_CALLS(X) X(getuid) X(geteuid)
#define GID_QUERY_CALLS(X) X(getgid) X(getegid)
#define ID_QUERY_STAND_IN(call) handle_##call##_tp

#endif /* VARDEX_PROCESS_PROGRAMS_H */
