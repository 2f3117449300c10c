/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/*
 * The event every probe fills and the agent reads, and the compact record that
 * carries it through the ring. Shared verbatim by the BPF C objects (which get
 * the __uN types from vmlinux.h) and by C++ user space. Both layouts are a wire
 * format between kernel and user space: they are pinned below by compile-time
 * checks on both sides.
 */
#ifndef VARDEX_EBPF_TYPES_H
#define VARDEX_EBPF_TYPES_H

#ifndef __VMLINUX_H__
#include <linux/types.h>
#endif

#define MAX_FILENAME_SIZE 256
#define MAX_TEXT_SIZE 4096
#define MAX_NUM_ARGS 64
#define MAX_SIZE 256
#define MAX_STRING_SIZE 4096
#define MAX_PERCPU_BUFSIZE 32768

#define EVENT_TEXT_SIZE 32
#define COMM_SIZE 32

/* Only the low 28 bits of a topic mask carry meaning. */
#define TOPIC_MASK_ALL 0x0FFFFFFF

/*
 * Records lost to a full ring are counted per topic: entry i of lost_events
 * counts the event type 1 << i, the last entry any other type.
 */
#define LOST_TOPIC_ENTRIES 16

enum event_type {
	CREATEFILE = 1,
	DELFILE = 2,
	SETFILEATTR = 4,
	WRITEFILE = 8,
	READFILE = 16,
	CREATPROCESS = 32,
	DESTROYPROCESS = 64,
	GETPROCESSATTR = 128,
	SETPROCESSATTR = 256,
	CREATEPIPE = 512,
	EXECCMD = 1024,
	CALLAPI = 2048,
	ACCESSPORT = 4096,
	CONNECTNET = 8192,
};

/* Event names written into ebpf_event.event_name (with their NUL). */
#define EVENT_CREATEPROCESS_EXEC "createprocess_exec"
#define EVENT_CREATEPROCESS_FORK "createprocess_fork"
#define EVENT_CREATEPROCESS_BPRM_CHECK "createprocess_bprm_check"
#define EVENT_DESTROYPROCESS_EXIT "destoryprocess_exit"
#define EVENT_GETPROCESSATTR_UID "getprocessattr_uid"
#define EVENT_GETPROCESSATTR_GID "getprocessattr_gid"
#define EVENT_SETPROCESSATTR "setprocessattr"
#define EVENT_EXECVE_CMD "execve_cmd"
#define EVENT_CREATEPIPE "createpipe"
#define EVENT_CALLAPI "callapi"
#define EVENT_CREATEFILE "createfile"
#define EVENT_WRITEFILE "writefile"
#define EVENT_READFILE "readfile"
#define EVENT_DELFILE "delfile"
#define EVENT_CREATEFOLDER "createfolder"
#define EVENT_DELFOLDER "delfolder"
#define EVENT_SETFILEATTR "setfileattr"
#define EVENT_SETFILEATTR_END "setfileattr_end"
#define EVENT_GETFILEATTR "getfileattr"
#define EVENT_SETFILEATTR_ACL "setfileattr_acl"
#define EVENT_REMOVEXATTR_START "removexattr_start"
#define EVENT_REMOVEXATTR_END "removexattr_end"
#define EVENT_CREATESOFTLINK "createsoftlink"
#define EVENT_CREATEHARDLINK "createhardlink"
#define EVENT_CREATEDEVICE "createdevice"
#define EVENT_CREATEPIPE_MKNOD "createpipe_mknod"
#define EVENT_PORT_ACCESSED "port_accessed"
#define EVENT_CONNECT_NET "connect_net"
/* CONNECTNET records that are never lines: a network socket became a task's 0, 1 or 2. */
#define EVENT_STDIO_SOCKET "stdio_socket"
/* SETFILEATTR records that are never lines: an attribute tool started, with its command line. */
#define EVENT_ATTRIBUTE_TOOL "attribute_tool"

struct vardex_timespec {
	__s64 tv_sec;
	__s64 tv_nsec;
};

/* process_info.cut_texts: an execve_cmd list that did not fit its field whole. */
#define VARDEX_CUT_ARGV 1
#define VARDEX_CUT_ENVP 2

struct process_info {
	__u32 exit_code;
	__u32 cut_texts;
	__u32 new_uid;
	__u32 new_gid;
	__u32 old_uid;
	__u32 old_gid;
	__u32 umask;
	__u32 tracer_pid;
	__u64 cgroup_ns;
	__u64 ipc_ns;
	__u64 mnt_ns;
	__u64 user_ns;
	__u64 uts_ns;
	__u64 time_ns;
	char bprm_file[MAX_FILENAME_SIZE];
	__s32 have_bprm;
	char filename[MAX_FILENAME_SIZE];
	char argv[MAX_TEXT_SIZE];
	char envp[MAX_TEXT_SIZE];
	__u32 pad1;
};

struct vardex_finfo {
	char filename[MAX_STRING_SIZE];
	__u64 inode;
	char name[MAX_STRING_SIZE];
	char value[MAX_SIZE];
	char old_value[MAX_SIZE];
};

struct net_info {
	__u32 src_ip;   /* network byte order; 0 when ipv6 is set */
	__u32 dst_ip;   /* network byte order; 0 when ipv6 is set */
	__u16 src_port; /* host byte order */
	__u16 dst_port; /* host byte order */
	__u8 protocol;  /* 6 TCP, 17 UDP */
	__u8 stdio_may_carry_shell; /* connects: 0, 1 or 2 was a pipe or network socket */
	__u8 ipv6;      /* 1: the addresses are IPv6 ones, in ebpf_event.net6 */
	__u8 pad;
};

/*
 * The addresses of an IPv6 network record, network byte order. An IPv4 peer of
 * an IPv6 socket is held in its v4-mapped form (::ffff:a.b.c.d).
 */
struct vardex_net6 {
	__u8 src[16];
	__u8 dst[16];
};

struct __posix_acl_entry {
	__s16 e_tag;
	__u16 e_perm;
	__u32 e_id;
};

/* Reserved: keeps the record at its size; nothing reads or writes it. */
struct __posix_acl {
	__u32 a_refcount;
	__u32 a_count;
	struct __posix_acl_entry a_entries[0];
};

struct ebpf_event {
	__s32 type;
	char status[EVENT_TEXT_SIZE];
	char event_name[EVENT_TEXT_SIZE];
	/* No record but an IPv6 network one uses these bytes: it keeps its
	 * addresses there, so net_info and every IPv4 record keep their layout. */
	union {
		char flag[EVENT_TEXT_SIZE]; /* reserved: no probe writes it */
		struct vardex_net6 net6;    /* network records with net_info.ipv6 */
	};
	__u32 pad0;
	struct vardex_timespec atime;
	struct vardex_timespec mtime;
	struct vardex_timespec ctime;
	__u32 old_user;
	__u32 old_group;
	__u32 user;
	__u32 group;
	__u64 timestamp;
	__u32 uid;
	__u32 gid;
	char pipe_name[MAX_FILENAME_SIZE];
	__s32 have_pipe;
	__u32 pad1;
	__s64 api_no;
	char exe[MAX_FILENAME_SIZE];
	__u32 pid;
	char comm[COMM_SIZE];
	__u32 tgid;
	__u32 pgid;
	__u32 ppid;
	char pcomm[COMM_SIZE];
	__u32 sid;
	char nodename[MAX_FILENAME_SIZE];
	__u32 pns;
	__u32 root_pns;
	__u32 tid; /* the thread that made the record */
	__s64 ret;
	__u32 major;
	__u32 minor;
	struct process_info process_info;
	struct vardex_finfo finfo;
	struct net_info net_info;
	struct __posix_acl acl_info;
};

#ifdef __cplusplus
#define VARDEX_LAYOUT_CHECK(cond, what) static_assert(cond, what)
#else
#define VARDEX_LAYOUT_CHECK(cond, what) _Static_assert(cond, what)
#endif
#define VARDEX_AT(type, field, offset) \
	VARDEX_LAYOUT_CHECK(__builtin_offsetof(struct type, field) == (offset), #type "." #field " offset")

VARDEX_LAYOUT_CHECK(sizeof(struct ebpf_event) == 18608, "ebpf_event size");
VARDEX_LAYOUT_CHECK(sizeof(struct process_info) == 8792, "process_info size");
VARDEX_LAYOUT_CHECK(sizeof(struct vardex_finfo) == 8712, "vardex_finfo size");
VARDEX_LAYOUT_CHECK(sizeof(struct net_info) == 16, "net_info size");
VARDEX_LAYOUT_CHECK(sizeof(struct __posix_acl) == 8, "__posix_acl size");
VARDEX_AT(ebpf_event, status, 4);
VARDEX_AT(ebpf_event, event_name, 36);
VARDEX_AT(ebpf_event, flag, 68);
VARDEX_AT(ebpf_event, net6, 68);
VARDEX_LAYOUT_CHECK(sizeof(struct vardex_net6) == EVENT_TEXT_SIZE, "vardex_net6 size");
VARDEX_AT(ebpf_event, atime, 104);
VARDEX_AT(ebpf_event, mtime, 120);
VARDEX_AT(ebpf_event, ctime, 136);
VARDEX_AT(ebpf_event, old_user, 152);
VARDEX_AT(ebpf_event, group, 164);
VARDEX_AT(ebpf_event, timestamp, 168);
VARDEX_AT(ebpf_event, uid, 176);
VARDEX_AT(ebpf_event, gid, 180);
VARDEX_AT(ebpf_event, pipe_name, 184);
VARDEX_AT(ebpf_event, have_pipe, 440);
VARDEX_AT(ebpf_event, api_no, 448);
VARDEX_AT(ebpf_event, exe, 456);
VARDEX_AT(ebpf_event, pid, 712);
VARDEX_AT(ebpf_event, comm, 716);
VARDEX_AT(ebpf_event, tgid, 748);
VARDEX_AT(ebpf_event, pgid, 752);
VARDEX_AT(ebpf_event, ppid, 756);
VARDEX_AT(ebpf_event, pcomm, 760);
VARDEX_AT(ebpf_event, sid, 792);
VARDEX_AT(ebpf_event, nodename, 796);
VARDEX_AT(ebpf_event, pns, 1052);
VARDEX_AT(ebpf_event, root_pns, 1056);
VARDEX_AT(ebpf_event, ret, 1064);
VARDEX_AT(ebpf_event, major, 1072);
VARDEX_AT(ebpf_event, minor, 1076);
VARDEX_AT(ebpf_event, process_info, 1080);
VARDEX_AT(ebpf_event, finfo, 9872);
VARDEX_AT(ebpf_event, net_info, 18584);
VARDEX_AT(ebpf_event, acl_info, 18600);
VARDEX_AT(process_info, new_uid, 8);
VARDEX_AT(process_info, umask, 24);
VARDEX_AT(process_info, tracer_pid, 28);
VARDEX_AT(process_info, cgroup_ns, 32);
VARDEX_AT(process_info, time_ns, 72);
VARDEX_AT(process_info, bprm_file, 80);
VARDEX_AT(process_info, have_bprm, 336);
VARDEX_AT(process_info, filename, 340);
VARDEX_AT(process_info, argv, 596);
VARDEX_AT(process_info, envp, 4692);
VARDEX_AT(vardex_finfo, inode, 4096);
VARDEX_AT(vardex_finfo, name, 4104);
VARDEX_AT(vardex_finfo, value, 8200);
VARDEX_AT(vardex_finfo, old_value, 8456);
VARDEX_AT(net_info, dst_ip, 4);
VARDEX_AT(net_info, src_port, 8);
VARDEX_AT(net_info, dst_port, 10);
VARDEX_AT(net_info, protocol, 12);
VARDEX_AT(net_info, ipv6, 14);


/*
 * The record as it crosses the ring: the head (the spans below, in order, back
 * to back), then one entry per text field the event has: a vardex_text_head
 * and `length` bytes, without the NUL, and for an IPv6 network record one
 * entry VARDEX_ENTRY_NET6 of the 32 bytes of net6. A consumer expands it into
 * a zeroed ebpf_event, so every field an event did not write reads as zero.
 */
#define VARDEX_MEMBER_END(member) \
	(__builtin_offsetof(struct ebpf_event, member) + sizeof(((struct ebpf_event *)0)->member))

/* SPAN(first member, last member): the bytes from the first to the end of the last. */
#define VARDEX_RECORD_SPANS(SPAN)                                              \
	SPAN(type, event_name)                                                 \
	SPAN(atime, gid)                                                       \
	SPAN(have_pipe, have_pipe)                                             \
	SPAN(pid, sid)                                                         \
	SPAN(pns, minor)                                                       \
	SPAN(process_info.exit_code, process_info.time_ns)                     \
	SPAN(process_info.have_bprm, process_info.have_bprm)                   \
	SPAN(finfo.inode, finfo.inode)                                         \
	SPAN(net_info, net_info)

#define VARDEX_SPAN_SIZE(first, last) \
	(VARDEX_MEMBER_END(last) - __builtin_offsetof(struct ebpf_event, first))
#define VARDEX_ADD_SPAN(first, last) +VARDEX_SPAN_SIZE(first, last)
#define VARDEX_RECORD_HEAD_SIZE (0 VARDEX_RECORD_SPANS(VARDEX_ADD_SPAN))

/* TEXT(id, member): the text fields that travel only when not empty. */
#define VARDEX_RECORD_TEXTS(TEXT)                                              \
	TEXT(0, exe)                                                           \
	TEXT(1, pipe_name)                                                     \
	TEXT(2, nodename)                                                      \
	TEXT(3, process_info.bprm_file)                                        \
	TEXT(4, process_info.filename)                                         \
	TEXT(5, process_info.argv)                                             \
	TEXT(6, process_info.envp)                                             \
	TEXT(7, finfo.filename)                                                \
	TEXT(8, finfo.name)                                                    \
	TEXT(9, finfo.value)                                                   \
	TEXT(10, finfo.old_value)

#define VARDEX_RECORD_TEXT_COUNT 11
/* finfo.old_value may hold raw bytes (an ACL value) rather than text. */
#define VARDEX_TEXT_OLD_VALUE 10
/* An execve_cmd's argv and envp travel as the program's list: each string
 * ends in its NUL, the last one's NUL included when it was kept. */
#define VARDEX_TEXT_ARGV 5
#define VARDEX_TEXT_ENVP 6
/* The one entry that is no text: net6, carried only when net_info.ipv6 is set. */
#define VARDEX_ENTRY_NET6 11
#define VARDEX_RECORD_ENTRY_COUNT 12

struct vardex_text_head {
	__u16 field;  /* the id in VARDEX_RECORD_TEXTS */
	__u16 length; /* bytes that follow, at most the field's width */
};

#define VARDEX_ADD_TEXT(id, member) +sizeof(struct vardex_text_head) + sizeof(((struct ebpf_event *)0)->member)
/* Every text present and full, and the IPv6 addresses. */
#define VARDEX_RECORD_MAX_SIZE                                                 \
	(VARDEX_RECORD_HEAD_SIZE VARDEX_RECORD_TEXTS(VARDEX_ADD_TEXT) +        \
	 sizeof(struct vardex_text_head) + sizeof(struct vardex_net6))

VARDEX_LAYOUT_CHECK(VARDEX_RECORD_HEAD_SIZE == 372, "record head size");
VARDEX_LAYOUT_CHECK(VARDEX_RECORD_MAX_SIZE == 18628, "largest record size");
VARDEX_LAYOUT_CHECK(sizeof(struct vardex_text_head) == 4, "vardex_text_head size");
VARDEX_LAYOUT_CHECK(__builtin_offsetof(struct vardex_text_head, length) == 2, "vardex_text_head.length offset");
/* A text is copied with one byte past its field, so a full field keeps its last byte. */
#define VARDEX_CHECK_TEXT(id, member)                                          \
	VARDEX_LAYOUT_CHECK((id) < VARDEX_RECORD_TEXT_COUNT, #member " text id"); \
	VARDEX_LAYOUT_CHECK(VARDEX_MEMBER_END(member) < sizeof(struct ebpf_event), #member " ends inside");
VARDEX_RECORD_TEXTS(VARDEX_CHECK_TEXT)
#undef VARDEX_CHECK_TEXT

#undef VARDEX_AT

#endif /* VARDEX_EBPF_TYPES_H */
