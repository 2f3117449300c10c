// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Sends on UDP sockets, IPv4 and IPv6: to the connected peer or to the destination a call names. */
#include "net_record.bpf.h"

#define SOCKADDR_IN_SIZE 16
#define SOCKADDR_IN6_SIZE 24 /* up to the end of the address */

/* The first bytes of a sockaddr_in or sockaddr_in6. */
struct destination_name {
	__u16 family;
	__u16 port;         /* network byte order */
	__u32 v4_or_flow;   /* sockaddr_in: the address; sockaddr_in6: the flow information */
	__u8 v6[16];
};

/* The first bytes of the sockaddr of `length` bytes at `from`: false when there is none to read. */
static __always_inline bool read_name(struct destination_name *name, const void *from, __u32 length, bool user)
{
	if (!from || length < SOCKADDR_IN_SIZE)
		return false;
	if (length >= SOCKADDR_IN6_SIZE)
		return (user ? bpf_probe_read_user(name, SOCKADDR_IN6_SIZE, from)
			     : bpf_probe_read_kernel(name, SOCKADDR_IN6_SIZE, from)) == 0;
	return (user ? bpf_probe_read_user(name, SOCKADDR_IN_SIZE, from)
		     : bpf_probe_read_kernel(name, SOCKADDR_IN_SIZE, from)) == 0;
}

/*
 * The destination a send names, as udp_sendmsg and udpv6_sendmsg take it: on
 * an IPv4 socket AF_INET or AF_UNSPEC name an IPv4 peer; on an IPv6 socket
 * AF_INET6 names an IPv6 peer, AF_INET an IPv4 one and AF_UNSPEC none (the
 * connected peer stays). False for a name the send refuses.
 */
static __always_inline bool take_named_destination(struct sock *sk, const struct destination_name *name,
						   __u32 length, struct net_addresses *a)
{
	__u16 family = name->family;

	if (socket_family(sk) == VARDEX_AF_INET6) {
		if (family == VARDEX_AF_UNSPEC)
			return true;
		if (family == VARDEX_AF_INET6) {
			if (length < SOCKADDR_IN6_SIZE)
				return false;
			__builtin_memcpy(a->v6.dst, name->v6, sizeof(a->v6.dst));
			a->info.dst_port = bpf_ntohs(name->port);
			return true;
		}
		if (family != VARDEX_AF_INET)
			return false;
		a->info.ipv6 = 0;
		a->info.src_ip = BPF_CORE_READ(sk, __sk_common.skc_rcv_saddr);
	} else if (family != VARDEX_AF_INET && family != VARDEX_AF_UNSPEC) {
		return false;
	}
	a->info.dst_ip = name->v4_or_flow;
	a->info.dst_port = bpf_ntohs(name->port);
	return true;
}

/* `name`: the first bytes of the sockaddr the call names, when `named`. */
static __always_inline int report_udp_send(struct sock *sk, bool named, const struct destination_name *name,
					   __u32 name_length)
{
	struct net_addresses addresses = {};
	struct ebpf_event *e;

	socket_addresses(sk, VARDEX_IPPROTO_UDP, &addresses);
	if (named && !take_named_destination(sk, name, name_length, &addresses))
		return 0;
	/* No destination (an unconnected socket given none), loopback and DNS queries are not reported. */
	if (has_no_destination(&addresses) || is_loopback(&addresses, false) || addresses.info.dst_port == DNS_PORT)
		return 0;
	e = begin_connect(&addresses);
	if (!e)
		return 0;
	submit_event(e);
	return 0;
}

/* The kernel's copy of the destination the call names, if any. */
static __always_inline int report_kernel_send(struct sock *sk, struct msghdr *msg)
{
	struct destination_name name = {};
	__u32 length = BPF_CORE_READ(msg, msg_namelen);
	bool named = read_name(&name, BPF_CORE_READ(msg, msg_name), length, false);

	return report_udp_send(sk, named, &name, length);
}

SEC("fentry/udp_sendmsg")
int BPF_PROG(udp_sendmsg, struct sock *sk, struct msghdr *msg)
{
	if (is_disable(CONNECTNET))
		return 0;
	/* An IPv6 socket comes here from udpv6_sendmsg for an IPv4 peer: reported there. */
	if (socket_family(sk) != VARDEX_AF_INET)
		return 0;
	return report_kernel_send(sk, msg);
}

SEC("fentry/udpv6_sendmsg")
int BPF_PROG(udpv6_sendmsg, struct sock *sk, struct msghdr *msg)
{
	if (is_disable(CONNECTNET))
		return 0;
	return report_kernel_send(sk, msg);
}

/* Stand-ins on kernels without BPF trampolines: the same records from tracepoints. */

#define VARDEX_SOCK_DGRAM 2
#define VARDEX_IPPROTO_UDPLITE 136
#define MSGHDR_NAMELEN 8
#define MMSGHDR_SIZE 64

/*
 * Where the send call under way keeps the destination it names, in user
 * memory: sendto passes the sockaddr, sendmsg a msghdr, sendmmsg an array of
 * mmsghdr of which each datagram takes the next. The socket's send reads it
 * from there, the kernel's own copy being out of the tracepoint's reach: a
 * thread of the sender that rewrites the name during the call changes what is
 * reported, not where the datagram goes. An entry counts only for a send of
 * the same call on the same descriptor; the next call of the thread replaces
 * or removes it.
 */
struct send_in_flight {
	__u64 name;    /* sendto: the sockaddr, 0 for none */
	__u64 headers; /* sendmsg, sendmmsg: the first msghdr */
	__u32 name_length;
	__u32 sent;    /* datagrams of the call sent so far */
	__s32 fd;
	__s32 syscall_nr;
};

DECLARE_PER_THREAD_MAP(sends_in_flight, struct send_in_flight);

static __always_inline int open_send(struct syscall_enter_record *ctx, __u64 name, __u32 name_length, __u64 headers)
{
	__u64 thread = bpf_get_current_pid_tgid();
	struct send_in_flight opened = {
		.name = name,
		.headers = headers,
		.name_length = name_length,
		.fd = ctx->args[0],
		.syscall_nr = ctx->syscall_nr,
	};

	if (is_disable(CONNECTNET))
		return 0;
	/* A call that names nothing (send, sendto without an address) only clears what an
	 * earlier call of the thread left: cheaper than an update, and its send then finds
	 * no entry. */
	if (!name && !headers)
		bpf_map_delete_elem(&sends_in_flight, &thread);
	else
		bpf_map_update_elem(&sends_in_flight, &thread, &opened, BPF_ANY);
	return 0;
}

SEC("tp/syscalls/sys_enter_sendto")
int udp_sendto_enter_tp(struct syscall_enter_record *ctx)
{
	return open_send(ctx, ctx->args[4], ctx->args[5], 0);
}

SEC("tp/syscalls/sys_enter_sendmsg")
int udp_sendmsg_enter_tp(struct syscall_enter_record *ctx)
{
	return open_send(ctx, 0, 0, ctx->args[1]);
}

SEC("tp/syscalls/sys_enter_sendmmsg")
int udp_sendmmsg_enter_tp(struct syscall_enter_record *ctx)
{
	return open_send(ctx, 0, 0, ctx->args[1]);
}

/* The destination the call under way names for this datagram of `sk`, into name; false when none. */
static __always_inline bool user_named_destination(struct sock *sk, struct destination_name *name, __u32 *length)
{
	__u64 thread = bpf_get_current_pid_tgid();
	struct send_in_flight *send = bpf_map_lookup_elem(&sends_in_flight, &thread);
	__u64 from, header;

	if (!send || send->syscall_nr != BPF_CORE_READ(syscall_regs(), orig_ax) ||
	    network_socket_of(file_of_fd(send->fd)) != sk)
		return false;
	from = send->name;
	*length = send->name_length;
	if (send->headers) {
		header = send->headers + (__u64)send->sent * MMSGHDR_SIZE;
		send->sent++;
		if (bpf_probe_read_user(&from, sizeof(from), (const void *)header) != 0 ||
		    bpf_probe_read_user(length, sizeof(*length), (const void *)(header + MSGHDR_NAMELEN)) != 0)
			return false;
	}
	return read_name(name, (const void *)from, *length, true);
}

static __always_inline bool is_datagram_socket(struct sock *sk)
{
	__u64 protocol = BPF_CORE_READ_BITFIELD_PROBED(sk, sk_protocol);

	return (protocol == VARDEX_IPPROTO_UDP || protocol == VARDEX_IPPROTO_UDPLITE) &&
	       BPF_CORE_READ_BITFIELD_PROBED(sk, sk_type) == VARDEX_SOCK_DGRAM;
}

static __always_inline int report_user_send(struct sock *sk, __u16 family)
{
	struct destination_name name = {};
	__u32 length = 0;
	bool named;

	if (is_disable(CONNECTNET) || socket_family(sk) != family || !is_datagram_socket(sk))
		return 0;
	named = user_named_destination(sk, &name, &length);
	return report_udp_send(sk, named, &name, length);
}

/* Every socket send ends here with its result; udp_sendmsg and udpv6_sendmsg
 * serve the datagram sockets of UDP and UDP-Lite of their family. */
SEC("raw_tp/sock_send_length")
int BPF_PROG(udp_sendmsg_tp, struct sock *sk, int ret, int flags)
{
	return report_user_send(sk, VARDEX_AF_INET);
}

/* Takes the destinations the udp_sendmsg stand-ins keep: both load where trampolines are missing. */
SEC("raw_tp/sock_send_length")
int BPF_PROG(udpv6_sendmsg_tp, struct sock *sk, int ret, int flags)
{
	return report_user_send(sk, VARDEX_AF_INET6);
}
