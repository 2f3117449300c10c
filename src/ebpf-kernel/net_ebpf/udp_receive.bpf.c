// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Inbound UDP datagrams, IPv4 and IPv6. */
#include "net_record.bpf.h"

static __always_inline int report_received(struct sk_buff *skb, bool ipv6)
{
	struct packet_headers h = {};

	if (is_disable(ACCESSPORT))
		return 0;
	read_packet(skb, &h, false, ipv6);
	return report_datagram(&h);
}

SEC("fentry/udp_rcv")
int BPF_PROG(udp_rcv, struct sk_buff *skb)
{
	return report_received(skb, false);
}

SEC("fentry/udpv6_rcv")
int BPF_PROG(udpv6_rcv, struct sk_buff *skb)
{
	return report_received(skb, true);
}

/* Stand-ins on kernels without BPF trampolines: the same records from tracepoints. */

static __always_inline int report_packet(struct sk_buff *skb, bool ipv6)
{
	struct packet_headers h = {};

	if (is_disable(ACCESSPORT))
		return 0;
	if (!read_received_packet(skb, &h, VARDEX_IPPROTO_UDP, ipv6))
		return 0;
	return report_datagram(&h);
}

SEC("raw_tp/netif_receive_skb")
int BPF_PROG(udp_rcv_tp, struct sk_buff *skb)
{
	return report_packet(skb, false);
}

SEC("raw_tp/netif_receive_skb")
int BPF_PROG(udpv6_rcv_tp, struct sk_buff *skb)
{
	return report_packet(skb, true);
}
