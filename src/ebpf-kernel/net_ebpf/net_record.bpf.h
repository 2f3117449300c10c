/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/*
 * What the network operations share: packet headers, inbound records and the
 * connect record. The agent's own traffic is reported too: there is no
 * own-process filter in this object.
 */
#ifndef VARDEX_NET_RECORD_BPF_H
#define VARDEX_NET_RECORD_BPF_H

#include "record.bpf.h"
#include "gate.bpf.h"
#include "syscall_args.bpf.h"
#include <bpf/bpf_endian.h>
#include <bpf/bpf_tracing.h>

#define VARDEX_AF_INET 2
#define VARDEX_IPPROTO_TCP 6
#define VARDEX_IPPROTO_UDP 17
#define TCP_FLAG_SYN 0x02
#define TCP_FLAG_ACK 0x10
#define DNS_PORT 53

#include "stdio_streams.bpf.h"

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
	struct ebpf_event *e = begin_event(ACCESSPORT, false);

	if (!e)
		return;
	e->timestamp = bpf_ktime_get_ns();
	set_text(e->event_name, EVENT_PORT_ACCESSED);
	e->net_info.src_ip = h->saddr;
	e->net_info.dst_ip = h->daddr;
	e->net_info.src_port = h->sport;
	e->net_info.dst_port = h->dport;
	e->net_info.protocol = protocol;
	submit_event(e);
}

static __always_inline int report_connection_request(const struct packet_headers *h)
{
	/* Only connection requests. */
	if (!(h->tcp_flags & TCP_FLAG_SYN) || (h->tcp_flags & TCP_FLAG_ACK))
		return 0;
	emit_port_accessed(h, VARDEX_IPPROTO_TCP);
	return 0;
}

static __always_inline int report_datagram(const struct packet_headers *h)
{
	/* Loopback, multicast and DNS answers are the bulk of local UDP. */
	if (FIRST_OCTET(h->saddr) == 127 || (FIRST_OCTET(h->daddr) & 0xF0) == 224 || h->sport == DNS_PORT)
		return 0;
	emit_port_accessed(h, VARDEX_IPPROTO_UDP);
	return 0;
}

#define VARDEX_ETH_P_IP 0x0800
#define VARDEX_PACKET_OTHERHOST 3
#define IPV4_HEADER_MIN 20
#define IPV4_FRAGMENT_OFFSET 0x1FFF
#define TCP_HEADER_THROUGH_FLAGS 14
#define UDP_PORTS 4

/*
 * The receive core sees each packet of each device once, before IP checks,
 * netfilter and routing, with skb->data at the network header (the header
 * offsets are not set yet). Fills `h` from an IPv4 packet of this protocol
 * that ip_rcv would not drop as addressed to another link address; a later
 * fragment carries no transport header and is skipped, as are headers outside
 * the linear part. False for every other packet.
 */
static __always_inline bool read_received_packet(struct sk_buff *skb, struct packet_headers *h, __u8 protocol)
{
	__u8 ip[IPV4_HEADER_MIN], transport[TCP_HEADER_THROUGH_FLAGS];
	__u32 header_len, transport_len, linear;
	unsigned char *data;

	if (BPF_CORE_READ(skb, protocol) != bpf_htons(VARDEX_ETH_P_IP))
		return false;
	if (BPF_CORE_READ_BITFIELD_PROBED(skb, pkt_type) == VARDEX_PACKET_OTHERHOST)
		return false;
	data = BPF_CORE_READ(skb, data);
	linear = BPF_CORE_READ(skb, len) - BPF_CORE_READ(skb, data_len);
	if (linear < IPV4_HEADER_MIN || bpf_probe_read_kernel(ip, sizeof(ip), data) != 0)
		return false;
	header_len = (ip[0] & 0x0F) * 4;
	if ((ip[0] >> 4) != 4 || header_len < IPV4_HEADER_MIN || ip[9] != protocol ||
	    (((ip[6] << 8) | ip[7]) & IPV4_FRAGMENT_OFFSET) != 0)
		return false;
	transport_len = protocol == VARDEX_IPPROTO_TCP ? TCP_HEADER_THROUGH_FLAGS : UDP_PORTS;
	if (linear < header_len + transport_len ||
	    bpf_probe_read_kernel(transport, transport_len, data + header_len) != 0)
		return false;
	__builtin_memcpy(&h->saddr, &ip[12], sizeof(h->saddr));
	__builtin_memcpy(&h->daddr, &ip[16], sizeof(h->daddr));
	h->sport = (transport[0] << 8) | transport[1];
	h->dport = (transport[2] << 8) | transport[3];
	if (protocol == VARDEX_IPPROTO_TCP)
		h->tcp_flags = transport[13];
	return true;
}

/* The socket's addresses as the connect records report them. */
static __always_inline void socket_addresses(struct sock *sk, __u8 protocol, struct net_info *n)
{
	n->src_ip = BPF_CORE_READ(sk, __sk_common.skc_rcv_saddr);
	n->dst_ip = BPF_CORE_READ(sk, __sk_common.skc_daddr);
	n->src_port = BPF_CORE_READ(sk, __sk_common.skc_num);
	n->dst_port = bpf_ntohs(BPF_CORE_READ(sk, __sk_common.skc_dport));
	n->protocol = protocol;
}

static __always_inline struct ebpf_event *begin_connect(const struct net_info *addresses)
{
	struct ebpf_event *e = begin_event(CONNECTNET, false);

	if (!e)
		return NULL;
	set_text(e->event_name, EVENT_CONNECT_NET);
	get_common_info(e);
	e->net_info = *addresses;
	return e;
}

static __always_inline int emit_tcp_connect(struct sock *sk, const struct net_info *addresses)
{
	__u64 inode = BPF_CORE_READ(sk, sk_socket, file, f_inode, i_ino);
	struct ebpf_event *e = begin_connect(addresses);

	if (!e)
		return 0;
	e->finfo.inode = inode;
	e->net_info.stdio_may_carry_shell = stdio_may_carry_a_shell();
	submit_event(e);
	return 0;
}

#endif /* VARDEX_NET_RECORD_BPF_H */
