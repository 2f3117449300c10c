/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/*
 * The programs of the process object, for both sides: the object generates
 * one program (or one entry and one exit program) per call of the lists of
 * system calls; the loader's table and the build's check of the skeleton read
 * PROCESS_PROGRAMS, whose rows common/program_rows.h describes.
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

#define CRED_CHANGE_STAND_INS(call) STAND_IN(CRED_CHANGE_ENTRY(call)) STAND_IN(CRED_CHANGE_EXIT(call))
#define EXEC_CALLER_STAND_INS(call) STAND_IN(EXEC_CALLER_STAND_IN(call))
#define ID_QUERY_STAND_INS(call) STAND_IN(ID_QUERY_STAND_IN(call))

#define PROCESS_PROGRAMS                                                       \
	PRIMARY(handle_bprm_check)                                             \
	STAND_IN(handle_bprm_check_tp)                                         \
	EXEC_CALLS(EXEC_CALLER_STAND_INS)                                      \
	PRIMARY(handle_exit)                                                   \
	STAND_IN(handle_exit_tp)                                               \
	PRIMARY(handle_commit_creds)                                           \
	CRED_CHANGE_CALLS(CRED_CHANGE_STAND_INS)                               \
	PRIMARY(handle_getuid)                                                 \
	UID_QUERY_CALLS(ID_QUERY_STAND_INS)                                    \
	PRIMARY(handle_getgid)                                                 \
	GID_QUERY_CALLS(ID_QUERY_STAND_INS)                                    \
	PLAIN(handle_exec)                                                     \
	PLAIN(handle_fork)

#endif /* VARDEX_PROCESS_PROGRAMS_H */
