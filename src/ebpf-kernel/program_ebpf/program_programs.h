/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/*
 * The programs of the program object, for both sides: the object generates
 * one program per call of the lists of system calls; the loader's table and
 * the build's check of the skeleton read PROGRAM_PROGRAMS, whose rows
 * common/program_rows.h describes.
 */
#ifndef VARDEX_PROGRAM_PROGRAMS_H
#define VARDEX_PROGRAM_PROGRAMS_H

/* pipe and pipe2 return what do_pipe2 returned: their exits stand in for handle_dopipe2. */
#define PIPE_CALLS(X) X(pipe2) X(pipe)
#define PIPE_STAND_IN(call) handle_##call##_tp

#define PIPE_STAND_INS(call) STAND_IN(PIPE_STAND_IN(call))

#define PROGRAM_PROGRAMS                                                       \
	PRIMARY(handle_dopipe2)                                                \
	PIPE_CALLS(PIPE_STAND_INS)                                             \
	PRIMARY(handle_ptrace_attach)                                          \
	STAND_IN(handle_ptrace_enter_tp)                                       \
	STAND_IN(handle_ptrace_exit_tp)                                        \
	PLAIN(handle_execve_cmd)                                               \
	PLAIN(handle_execveat_cmd)                                             \
	PLAIN(handle_execve_cmd_exec)                                          \
	PLAIN(handle_execve_cmd_failed)                                        \
	PLAIN(handle_execveat_cmd_failed)

#endif /* VARDEX_PROGRAM_PROGRAMS_H */
