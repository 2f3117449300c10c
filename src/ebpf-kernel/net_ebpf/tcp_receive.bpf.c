// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/* Inbound TCP connection requests. */
#include "net_record.bpf.h"

SEC("fentry/tcp_v4_rcv")
int BPF_PROG(tcp_v4_rcv, struct sk_buff *skb)
{
	struct packet_headers h = {};

	if (is_disable(ACCESSPORT))
		return 0;
	read_packet(skb, &h, true);
	return report_connection_request(&h);
}

/* Stand-ins on kernels without BPF trampolines: the same records from tracepoints. */

SEC("raw_tp/netif_receive_skb")
int BPF_PROG(tcp_v4_rcv_tp, struct sk_buff *skb)
{
	struct packet_headers h = {};

	if (is_disable(ACCESSPORT))
		return 0;
	if (!read_received_packet(skb, &h, VARDEX_IPPROTO_TCP))
		return 0;
	return report_connection_request(&h);
}
