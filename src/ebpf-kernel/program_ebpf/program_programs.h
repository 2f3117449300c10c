/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/*
 * Tracepoint programs of the program object generated from lists of system
 * calls, for both sides: the object defines one program per call, the
 * loader's alternatives table names them.
 */
#ifndef VARDEX_PROGRAM_PROGRAMS_H
#define VARDEX_PROGRAM_PROGRAMS_H

/* pipe and pipe2 return what do_pipe2 returned: their exits stand in for handle_dopipe2. */
#define PIPE_CALLS(X) X(pipe2) X(pipe)
#define PIPE_STAND_IN(call) handle_##call##_tp

#endif /* VARDEX_PROGRAM_PROGRAMS_H */
