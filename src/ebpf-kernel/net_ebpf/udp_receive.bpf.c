// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Inbound UDP datagrams. */
#include "net_record.bpf.h"

SEC("fentry/udp_rcv")
int BPF_PROG(udp_rcv, struct sk_buff *skb)
{
	struct packet_headers h = {};

	if (is_disable(ACCESSPORT))
		return 0;
	read_packet(skb, &h, false);
	return report_datagram(&h);
}

/* Stand-ins on kernels without BPF trampolines: the same records from tracepoints. */

SEC("raw_tp/netif_receive_skb")
int BPF_PROG(udp_rcv_tp, struct sk_buff *skb)
{
	struct packet_headers h = {};

	if (is_disable(ACCESSPORT))
		return 0;
	if (!read_received_packet(skb, &h, VARDEX_IPPROTO_UDP))
		return 0;
	return report_datagram(&h);
}
