/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/*
 * The rows of an object's program list (<object>_ebpf/<object>_programs.h),
 * one a program, in the order of the loader's table:
 *   PRIMARY(program)            a trampoline (fentry/fexit) program;
 *   STAND_IN(program)           a tracepoint program that stands in for the
 *                               PRIMARY above it where that cannot load; the
 *                               stand-ins of one primary load all or none;
 *   OPTIONAL_STAND_IN(program)  the same for a newer call's tracepoint, left
 *                               out with a line where the kernel lacks it;
 *   PLAIN(program)              needs no stand-in and stands in for nothing.
 * A reader defines the four before it expands a list: the loader's table
 * (ebpf-agent/probes/program_rows.hpp) and the build's check that a list
 * names exactly the programs of its object's skeleton
 * (ebpf-agent/probes/program_list_check.cpp).
 */
#ifndef VARDEX_PROGRAM_ROWS_H
#define VARDEX_PROGRAM_ROWS_H

#include "common/stand_in_names.h"

/* Rows for the stand-ins generated from a list of system calls. */
#define START_STAND_IN(call) STAND_IN(STAND_IN_ID(call, start))
#define EXIT_STAND_IN(call) STAND_IN(STAND_IN_ID(call, exit))

#endif /* VARDEX_PROGRAM_ROWS_H */
