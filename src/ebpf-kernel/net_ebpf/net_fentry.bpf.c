// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/*
 * IPv4 traffic: inbound connection requests and datagrams, outbound TCP
 * connects and sends on connected UDP sockets. The agent's own traffic is
 * reported too: there is no own-process filter in this object.
 */
#include "vardex_maps.bpf.h"
#include "vardex_common_info.bpf.h"
#include <bpf/bpf_endian.h>
#include <bpf/bpf_tracing.h>

#define VARDEX_AF_INET 2
#define VARDEX_IPPROTO_TCP 6
#define VARDEX_IPPROTO_UDP 17
#define TCP_FLAG_SYN 0x02
#define TCP_FLAG_ACK 0x10
#define DNS_PORT 53

/* The first octet of an address kept in network byte order. */
#define FIRST_OCTET(addr) ((addr) & 0xFF)

struct packet_headers {
	__u32 saddr;
	__u32 daddr;
	__u16 sport; /* host order */
	__u16 dport; /* host order */
	__u8 tcp_flags;
};

/* Reads the IPv4 and transport headers at the packet's header offsets. */
static __always_inline void read_packet(struct sk_buff *skb, struct packet_headers *h, bool tcp)
{
	unsigned char *head = BPF_CORE_READ(skb, head);
	__u16 network = BPF_CORE_READ(skb, network_header);
	__u16 transport = BPF_CORE_READ(skb, transport_header);
	__u16 ports[2] = {};

	bpf_probe_read_kernel(&h->saddr, sizeof(h->saddr), head + network + 12);
	bpf_probe_read_kernel(&h->daddr, sizeof(h->daddr), head + network + 16);
	bpf_probe_read_kernel(ports, sizeof(ports), head + transport);
	h->sport = bpf_ntohs(ports[0]);
	h->dport = bpf_ntohs(ports[1]);
	if (tcp)
		bpf_probe_read_kernel(&h->tcp_flags, 1, head + transport + 13);
}

static __always_inline void emit_port_accessed(const struct packet_headers *h, __u8 protocol)
{
	struct ebpf_event *e = reserve_event();

	if (!e)
		return;
	e->type = ACCESSPORT;
	set_status(e, false);
	e->timestamp = bpf_ktime_get_ns();
	set_text(e->event_name, EVENT_PORT_ACCESSED);
	e->net_info.src_ip = h->saddr;
	e->net_info.dst_ip = h->daddr;
	e->net_info.src_port = h->sport;
	e->net_info.dst_port = h->dport;
	e->net_info.protocol = protocol;
	bpf_ringbuf_submit(e, 0);
}

SEC("fentry/tcp_v4_rcv")
int BPF_PROG(tcp_v4_rcv, struct sk_buff *skb)
{
	struct packet_headers h = {};

	if (is_disable(ACCESSPORT))
		return 0;
	read_packet(skb, &h, true);
	/* Only connection requests. */
	if (!(h.tcp_flags & TCP_FLAG_SYN) || (h.tcp_flags & TCP_FLAG_ACK))
		return 0;
	emit_port_accessed(&h, VARDEX_IPPROTO_TCP);
	return 0;
}

SEC("fentry/udp_rcv")
int BPF_PROG(udp_rcv, struct sk_buff *skb)
{
	struct packet_headers h = {};

	if (is_disable(ACCESSPORT))
		return 0;
	read_packet(skb, &h, false);
	/* Loopback, multicast and DNS answers are the bulk of local UDP. */
	if (FIRST_OCTET(h.saddr) == 127 || (FIRST_OCTET(h.daddr) & 0xF0) == 224 || h.sport == DNS_PORT)
		return 0;
	emit_port_accessed(&h, VARDEX_IPPROTO_UDP);
	return 0;
}

static __always_inline struct ebpf_event *begin_connect(struct sock *sk, __u8 protocol)
{
	struct ebpf_event *e = reserve_event();

	if (!e)
		return NULL;
	e->type = CONNECTNET;
	set_status(e, false);
	set_text(e->event_name, EVENT_CONNECT_NET);
	get_common_info(e);
	e->net_info.src_ip = BPF_CORE_READ(sk, __sk_common.skc_rcv_saddr);
	e->net_info.dst_ip = BPF_CORE_READ(sk, __sk_common.skc_daddr);
	e->net_info.src_port = BPF_CORE_READ(sk, __sk_common.skc_num);
	e->net_info.dst_port = bpf_ntohs(BPF_CORE_READ(sk, __sk_common.skc_dport));
	e->net_info.protocol = protocol;
	return e;
}

SEC("fentry/tcp_connect")
int BPF_PROG(tcp_connect, struct sock *sk)
{
	__u64 inode = BPF_CORE_READ(sk, sk_socket, file, f_inode, i_ino);
	struct ebpf_event *e;

	if (BPF_CORE_READ(sk, __sk_common.skc_family) != VARDEX_AF_INET)
		return 0;
	e = begin_connect(sk, VARDEX_IPPROTO_TCP);
	if (!e)
		return 0;
	e->finfo.inode = inode;
	bpf_ringbuf_submit(e, 0);
	return 0;
}

SEC("fentry/udp_sendmsg")
int BPF_PROG(udp_sendmsg, struct sock *sk)
{
	struct ebpf_event *e;
	__u32 daddr;

	if (is_disable(CONNECTNET))
		return 0;
	if (BPF_CORE_READ(sk, __sk_common.skc_family) != VARDEX_AF_INET)
		return 0;
	daddr = BPF_CORE_READ(sk, __sk_common.skc_daddr);
	/* Unconnected sockets, loopback and DNS queries are not reported. */
	if (daddr == 0 || FIRST_OCTET(daddr) == 127 ||
	    bpf_ntohs(BPF_CORE_READ(sk, __sk_common.skc_dport)) == DNS_PORT)
		return 0;
	e = begin_connect(sk, VARDEX_IPPROTO_UDP);
	if (!e)
		return 0;
	bpf_ringbuf_submit(e, 0);
	return 0;
}
