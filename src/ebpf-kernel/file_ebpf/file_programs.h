/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/*
 * The programs of the file object, for both sides: the object generates the
 * stand-ins that share one body from the lists of system calls; the loader's
 * table and the build's check of the skeleton read FILE_PROGRAMS, whose rows
 * common/program_rows.h describes.
 */
#ifndef VARDEX_FILE_PROGRAMS_H
#define VARDEX_FILE_PROGRAMS_H

#include "common/program_rows.h"

/* Exits that stand in for fexit_vfs_write and fexit_vfs_read. */
#define WRITE_CALLS(X) X(write) X(pwrite64)
#define READ_CALLS(X) X(read) X(pread64)
/* Exits of the calls that make a symbolic or a hard link. */
#define SYMLINK_CALLS(X) X(symlink) X(symlinkat)
/* Covers the exits alone: the entry programs link_enter_tp and linkat_enter_tp have rows of their
   own under PRIMARY(fentry_do_linkat). Both halves are needed for a record, because the exit
   program looks up the name pointer that the entry program stored for the thread and reports
   nothing when it finds none. A call added to this list therefore also needs an entry program and
   a STAND_IN row for it; with the exit by itself the call would pass unreported. The same holds
   for SYMLINK_CALLS. */
#define LINK_CALLS(X) X(link) X(linkat)
/* The rename calls that pass both names after a directory descriptor. */
#define RENAMEAT_CALLS(X) X(renameat) X(renameat2)

/*
 * Stand-ins are named after the system call whose tracepoint they take:
 * _enter_tp and _exit_tp at its entry and exit, _start_tp at its exit too,
 * attached before the _exit_tp program so that a start record precedes its
 * end. Two programs on one tracepoint otherwise split its calls between two
 * primaries.
 */
#define FILE_PROGRAMS                                                          \
	PRIMARY(do_filp_open_exit)                                             \
	STAND_IN(open_exit_tp)                                                 \
	STAND_IN(openat_exit_tp)                                               \
	OPTIONAL_STAND_IN(openat2_exit_tp)                                     \
	STAND_IN(creat_exit_tp)                                                \
	PRIMARY(fexit_vfs_write)                                               \
	WRITE_CALLS(EXIT_STAND_IN)                                             \
	PRIMARY(fexit_vfs_read)                                                \
	READ_CALLS(EXIT_STAND_IN)                                              \
	PRIMARY(fexit_vfs_unlink)                                              \
	STAND_IN(unlink_exit_tp)                                               \
	STAND_IN(unlinkat_exit_tp)                                             \
	PRIMARY(fexit_vfs_rmdir)                                               \
	STAND_IN(rmdir_exit_tp)                                                \
	STAND_IN(unlinkat_rmdir_exit_tp)                                       \
	PRIMARY(fexit_vfs_mkdir)                                               \
	STAND_IN(mkdir_exit_tp)                                                \
	STAND_IN(mkdirat_exit_tp)                                              \
	PRIMARY(fentry_vfs_utimes)                                             \
	STAND_IN(utimensat_enter_tp)                                           \
	STAND_IN(futimesat_enter_tp)                                           \
	STAND_IN(utimensat_start_tp)                                           \
	STAND_IN(futimesat_start_tp)                                           \
	STAND_IN(utimes_start_tp)                                              \
	STAND_IN(utime_start_tp)                                               \
	PRIMARY(fexit_vfs_utimes)                                              \
	STAND_IN(utimensat_exit_tp)                                            \
	STAND_IN(futimesat_exit_tp)                                            \
	STAND_IN(utimes_exit_tp)                                               \
	STAND_IN(utime_exit_tp)                                                \
	PRIMARY(fentry_chmod_common)                                           \
	STAND_IN(fchmod_enter_tp)                                              \
	OPTIONAL_STAND_IN(fchmodat2_enter_tp)                                  \
	STAND_IN(chmod_start_tp)                                               \
	STAND_IN(fchmodat_start_tp)                                            \
	OPTIONAL_STAND_IN(fchmodat2_start_tp)                                  \
	PRIMARY(fexit_chmod_common)                                            \
	STAND_IN(chmod_exit_tp)                                                \
	STAND_IN(fchmod_exit_tp)                                               \
	STAND_IN(fchmodat_exit_tp)                                             \
	OPTIONAL_STAND_IN(fchmodat2_exit_tp)                                   \
	PRIMARY(fentry_chown_common)                                           \
	STAND_IN(fchown_enter_tp)                                              \
	STAND_IN(fchownat_enter_tp)                                            \
	STAND_IN(chown_start_tp)                                               \
	STAND_IN(lchown_start_tp)                                              \
	STAND_IN(fchownat_start_tp)                                            \
	PRIMARY(fexit_chown_common)                                            \
	STAND_IN(chown_exit_tp)                                                \
	STAND_IN(lchown_exit_tp)                                               \
	STAND_IN(fchown_exit_tp)                                               \
	STAND_IN(fchownat_exit_tp)                                             \
	PRIMARY(fexit__vfs_setxattr)                                           \
	STAND_IN(setxattr_exit_tp)                                             \
	STAND_IN(lsetxattr_exit_tp)                                            \
	STAND_IN(fsetxattr_exit_tp)                                            \
	OPTIONAL_STAND_IN(setxattrat_exit_tp)                                  \
	PRIMARY(fexit_do_set_acl)                                              \
	STAND_IN(setxattr_acl_exit_tp)                                         \
	STAND_IN(lsetxattr_acl_exit_tp)                                        \
	STAND_IN(fsetxattr_acl_exit_tp)                                        \
	OPTIONAL_STAND_IN(setxattrat_acl_exit_tp)                              \
	PRIMARY(fexit_do_get_acl)                                              \
	STAND_IN(getxattr_acl_exit_tp)                                         \
	STAND_IN(lgetxattr_acl_exit_tp)                                        \
	STAND_IN(fgetxattr_acl_exit_tp)                                        \
	OPTIONAL_STAND_IN(getxattrat_acl_exit_tp)                              \
	PRIMARY(fentry__vfs_removexattr_locked)                                \
	STAND_IN(removexattr_start_tp)                                         \
	STAND_IN(lremovexattr_start_tp)                                        \
	STAND_IN(fremovexattr_start_tp)                                        \
	OPTIONAL_STAND_IN(removexattrat_start_tp)                              \
	PRIMARY(fexit__vfs_removexattr_locked)                                 \
	STAND_IN(removexattr_exit_tp)                                          \
	STAND_IN(lremovexattr_exit_tp)                                         \
	STAND_IN(fremovexattr_exit_tp)                                         \
	OPTIONAL_STAND_IN(removexattrat_exit_tp)                               \
	PRIMARY(fentry_vfs_rename)                                             \
	STAND_IN(rename_start_tp)                                              \
	RENAMEAT_CALLS(START_STAND_IN)                                         \
	PRIMARY(fexit_vfs_rename)                                              \
	STAND_IN(rename_exit_tp)                                               \
	RENAMEAT_CALLS(EXIT_STAND_IN)                                          \
	PRIMARY(fentry_do_symlinkat)                                           \
	STAND_IN(symlink_enter_tp)                                             \
	STAND_IN(symlinkat_enter_tp)                                           \
	PRIMARY(fexit_do_symlinkat)                                            \
	SYMLINK_CALLS(EXIT_STAND_IN)                                           \
	PRIMARY(fentry_do_linkat)                                              \
	STAND_IN(link_enter_tp)                                                \
	STAND_IN(linkat_enter_tp)                                              \
	PRIMARY(fexit_do_linkat)                                               \
	LINK_CALLS(EXIT_STAND_IN)                                              \
	PRIMARY(fentry_do_mknodat)                                             \
	STAND_IN(mknod_enter_tp)                                               \
	STAND_IN(mknodat_enter_tp)                                             \
	PRIMARY(fexit_do_mknodat)                                              \
	STAND_IN(mknod_exit_tp)                                                \
	STAND_IN(mknodat_exit_tp)                                              \
	PLAIN(handle_attribute_tool_exec)

#endif /* VARDEX_FILE_PROGRAMS_H */
