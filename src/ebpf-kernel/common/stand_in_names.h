/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/*
 * Names of the tracepoint programs that stand in for a trampoline program,
 * for both sides: <call>_<role>_tp, where the role says what the program does
 * at the call's tracepoint (enter, start, exit).
 */
#ifndef VARDEX_STAND_IN_NAMES_H
#define VARDEX_STAND_IN_NAMES_H

#define STAND_IN_ID(call, role) call##_##role##_tp

#endif /* VARDEX_STAND_IN_NAMES_H */
