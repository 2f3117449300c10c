// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Sends on connected UDP sockets. */
#include "net_record.bpf.h"

static __always_inline int report_udp_send(struct sock *sk)
{
	struct net_info addresses = {};
	struct ebpf_event *e;

	if (BPF_CORE_READ(sk, __sk_common.skc_family) != VARDEX_AF_INET)
		return 0;
	socket_addresses(sk, VARDEX_IPPROTO_UDP, &addresses);
	/* Unconnected sockets, loopback and DNS queries are not reported. */
	if (addresses.dst_ip == 0 || FIRST_OCTET(addresses.dst_ip) == 127 || addresses.dst_port == DNS_PORT)
		return 0;
	e = begin_connect(&addresses);
	if (!e)
		return 0;
	submit_event(e);
	return 0;
}

SEC("fentry/udp_sendmsg")
int BPF_PROG(udp_sendmsg, struct sock *sk)
{
	if (is_disable(CONNECTNET))
		return 0;
	return report_udp_send(sk);
}

/* Stand-ins on kernels without BPF trampolines: the same records from tracepoints. */

#define VARDEX_SOCK_DGRAM 2
#define VARDEX_IPPROTO_UDPLITE 136

/* Every socket send ends here with its result; udp_sendmsg serves the
 * datagram sockets of UDP and UDP-Lite. */
SEC("raw_tp/sock_send_length")
int BPF_PROG(udp_sendmsg_tp, struct sock *sk, int ret, int flags)
{
	__u64 protocol;

	if (is_disable(CONNECTNET))
		return 0;
	protocol = BPF_CORE_READ_BITFIELD_PROBED(sk, sk_protocol);
	if ((protocol != VARDEX_IPPROTO_UDP && protocol != VARDEX_IPPROTO_UDPLITE) ||
	    BPF_CORE_READ_BITFIELD_PROBED(sk, sk_type) != VARDEX_SOCK_DGRAM)
		return 0;
	return report_udp_send(sk);
}
