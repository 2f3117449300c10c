/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/*
 * System calls whose tracepoint programs of the file object share one body,
 * for both sides: the object defines one program per call, the loader's
 * alternatives table names them (common/stand_in_names.h).
 */
#ifndef VARDEX_FILE_PROGRAMS_H
#define VARDEX_FILE_PROGRAMS_H

#include "common/stand_in_names.h"

/* Exits that stand in for fexit_vfs_write and fexit_vfs_read. */
#define WRITE_CALLS(X) X(write) X(pwrite64)
#define READ_CALLS(X) X(read) X(pread64)
/* Exits of the calls that make a symbolic or a hard link. */
#define SYMLINK_CALLS(X) X(symlink) X(symlinkat)
#define LINK_CALLS(X) X(link) X(linkat)
/* The rename calls that pass both names after a directory descriptor. */
#define RENAMEAT_CALLS(X) X(renameat) X(renameat2)

#endif /* VARDEX_FILE_PROGRAMS_H */
