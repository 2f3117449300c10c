// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Outbound TCP connects, IPv4 and IPv6. */
#include "net_record.bpf.h"

static __always_inline int report_tcp_connect(struct sock *sk)
{
	struct net_addresses addresses = {};

	if (!is_ip_socket(sk))
		return 0;
	socket_addresses(sk, VARDEX_IPPROTO_TCP, &addresses);
	return emit_tcp_connect(sk, &addresses);
}

SEC("fentry/tcp_connect")
int BPF_PROG(tcp_connect, struct sock *sk)
{
	return report_tcp_connect(sk);
}

/* Stand-ins on kernels without BPF trampolines: the same records from tracepoints. */

#define VARDEX_TCP_SYN_SENT 2
#define VARDEX_TCP_CLOSE 7
#define VARDEX_ENOMEM 12
#define VARDEX_EADDRNOTAVAIL 99

/*
 * tcp_v4_connect and tcp_v6_connect move the socket from CLOSE to SYN_SENT
 * before they pick the source port, so the record waits for the end of the
 * connect call: its entry opens a slot for the thread, the state change puts
 * the socket and its addresses in it, and the exit reports the socket as it is
 * then. A connect
 * that failed has been disconnected by then (no addresses left): the
 * addresses of the state change stand in, without the source port unless the
 * socket was bound to one.
 */
struct connect_in_flight {
	__u64 sk; /* 0 until the state change */
	struct net_addresses addresses;
};

DECLARE_PER_THREAD_MAP(connects_in_flight, struct connect_in_flight);

SEC("tp/syscalls/sys_enter_connect")
int tcp_connect_enter_tp(void *ctx)
{
	__u64 thread = bpf_get_current_pid_tgid();
	struct connect_in_flight opened = {};

	bpf_map_update_elem(&connects_in_flight, &thread, &opened, BPF_ANY);
	return 0;
}

SEC("raw_tp/inet_sock_set_state")
int BPF_PROG(tcp_connect_state_tp, struct sock *sk, int oldstate, int newstate)
{
	struct connect_in_flight *in_flight;
	__u64 thread;

	if (oldstate != VARDEX_TCP_CLOSE || newstate != VARDEX_TCP_SYN_SENT || !is_ip_socket(sk))
		return 0;
	thread = bpf_get_current_pid_tgid();
	in_flight = bpf_map_lookup_elem(&connects_in_flight, &thread);
	if (!in_flight)
		return 0;
	in_flight->sk = (__u64)sk;
	socket_addresses(sk, VARDEX_IPPROTO_TCP, &in_flight->addresses);
	return 0;
}

SEC("tp/syscalls/sys_exit_connect")
int tcp_connect_exit_tp(struct syscall_exit_record *ctx)
{
	__u64 thread = bpf_get_current_pid_tgid();
	struct connect_in_flight *found = bpf_map_lookup_elem(&connects_in_flight, &thread);
	struct connect_in_flight in_flight;
	struct sock *sk;

	if (!found)
		return 0;
	in_flight = *found;
	bpf_map_delete_elem(&connects_in_flight, &thread);
	if (!in_flight.sk)
		return 0;
	sk = (struct sock *)in_flight.sk;
	if (BPF_CORE_READ(sk, __sk_common.skc_dport) != 0)
		return report_tcp_connect(sk);
	/* Failing to get a source port ends the connect before the SYN;
	 * other failures come from sending it or from the handshake, except a
	 * failed route re-lookup with the new port, which is rare. */
	if (ctx->ret == -VARDEX_EADDRNOTAVAIL || ctx->ret == -VARDEX_ENOMEM)
		return 0;
	return emit_tcp_connect(sk, &in_flight.addresses);
}
