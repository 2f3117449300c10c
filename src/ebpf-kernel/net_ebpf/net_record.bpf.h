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

#define VARDEX_AF_UNSPEC 0
#define VARDEX_AF_INET 2
#define VARDEX_AF_INET6 10
#define VARDEX_IPPROTO_TCP 6
#define VARDEX_IPPROTO_UDP 17
#define TCP_FLAG_SYN 0x02
#define TCP_FLAG_ACK 0x10
#define DNS_PORT 53

#include "stdio_streams.bpf.h"

/* The first octet of an address kept in network byte order. */
#define FIRST_OCTET(addr) ((addr) & 0xFF)

/* A record's addresses: net_info, and net6 when net_info.ipv6 is set. */
struct net_addresses {
	struct net_info info;
	struct vardex_net6 v6;
};

static __always_inline void set_addresses(struct ebpf_event *e, const struct net_addresses *a)
{
	e->net_info = a->info;
	if (a->info.ipv6)
		e->net6 = a->v6;
}

static __always_inline bool is_v4_mapped(const __u8 *address)
{
	const __u32 *words = (const __u32 *)address;

	return words[0] == 0 && words[1] == 0 && words[2] == bpf_htonl(0xFFFF);
}

/* An IPv4 address (network byte order) in its v4-mapped IPv6 form. */
static __always_inline void map_v4(__u8 *address, __u32 v4)
{
	__u32 *words = (__u32 *)address;

	words[0] = 0;
	words[1] = 0;
	words[2] = bpf_htonl(0xFFFF);
	words[3] = v4;
}

/* 127.0.0.0/8, ::1, or 127.0.0.0/8 seen through an IPv6 socket (::ffff:127.0.0.0/104). */
static __always_inline bool is_loopback(const struct net_addresses *a, bool source)
{
	const __u8 *v6 = source ? a->v6.src : a->v6.dst;
	const __u32 *words = (const __u32 *)v6;

	if (!a->info.ipv6)
		return FIRST_OCTET(source ? a->info.src_ip : a->info.dst_ip) == 127;
	if (is_v4_mapped(v6))
		return v6[12] == 127;
	return words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == bpf_htonl(1);
}

/* ff00::/8 or 224.0.0.0/4. */
static __always_inline bool is_multicast_destination(const struct net_addresses *a)
{
	if (!a->info.ipv6)
		return (FIRST_OCTET(a->info.dst_ip) & 0xF0) == 224;
	return a->v6.dst[0] == 0xFF;
}

/* No destination: an unconnected socket given none. */
static __always_inline bool has_no_destination(const struct net_addresses *a)
{
	const __u32 *words = (const __u32 *)a->v6.dst;

	if (!a->info.ipv6)
		return a->info.dst_ip == 0;
	return words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0;
}

struct packet_headers {
	struct net_addresses addresses; /* ports in host order */
	__u8 tcp_flags;
};

#define IPV4_SOURCE 12
#define IPV4_DESTINATION 16
#define IPV6_SOURCE 8
#define IPV6_DESTINATION 24

/* Reads the IP and transport headers at the packet's header offsets. */
static __always_inline void read_packet(struct sk_buff *skb, struct packet_headers *h, bool tcp, bool ipv6)
{
	unsigned char *head = BPF_CORE_READ(skb, head);
	__u16 network = BPF_CORE_READ(skb, network_header);
	__u16 transport = BPF_CORE_READ(skb, transport_header);
	struct net_info *n = &h->addresses.info;
	__u16 ports[2] = {};

	if (ipv6) {
		bpf_probe_read_kernel(h->addresses.v6.src, 16, head + network + IPV6_SOURCE);
		bpf_probe_read_kernel(h->addresses.v6.dst, 16, head + network + IPV6_DESTINATION);
		n->ipv6 = 1;
	} else {
		bpf_probe_read_kernel(&n->src_ip, sizeof(n->src_ip), head + network + IPV4_SOURCE);
		bpf_probe_read_kernel(&n->dst_ip, sizeof(n->dst_ip), head + network + IPV4_DESTINATION);
	}
	bpf_probe_read_kernel(ports, sizeof(ports), head + transport);
	n->src_port = bpf_ntohs(ports[0]);
	n->dst_port = bpf_ntohs(ports[1]);
	if (tcp)
		bpf_probe_read_kernel(&h->tcp_flags, 1, head + transport + 13);
}

static __always_inline void emit_port_accessed(struct packet_headers *h, __u8 protocol)
{
	struct ebpf_event *e = begin_event(ACCESSPORT, false);

	if (!e)
		return;
	e->timestamp = bpf_ktime_get_ns();
	set_text(e->event_name, EVENT_PORT_ACCESSED);
	h->addresses.info.protocol = protocol;
	set_addresses(e, &h->addresses);
	submit_event(e);
}

static __always_inline int report_connection_request(struct packet_headers *h)
{
	/* Only connection requests. */
	if (!(h->tcp_flags & TCP_FLAG_SYN) || (h->tcp_flags & TCP_FLAG_ACK))
		return 0;
	emit_port_accessed(h, VARDEX_IPPROTO_TCP);
	return 0;
}

static __always_inline int report_datagram(struct packet_headers *h)
{
	/* Loopback, multicast and DNS answers are the bulk of local UDP. */
	if (is_loopback(&h->addresses, true) || is_multicast_destination(&h->addresses) ||
	    h->addresses.info.src_port == DNS_PORT)
		return 0;
	emit_port_accessed(h, VARDEX_IPPROTO_UDP);
	return 0;
}

#define VARDEX_ETH_P_IP 0x0800
#define VARDEX_ETH_P_IPV6 0x86DD
#define VARDEX_PACKET_OTHERHOST 3
#define IPV4_HEADER_MIN 20
#define IPV4_FRAGMENT_OFFSET 0x1FFF
#define IPV6_HEADER 40
#define IPV6_NEXT_HEADER 6
#define TCP_HEADER_THROUGH_FLAGS 14
#define UDP_PORTS 4

/*
 * The network header of a packet as the receive core sees it: its length, or
 * 0 for a packet that is not of this family and transport protocol, or that
 * ip_rcv or ipv6_rcv would drop as addressed to another link address. An IPv4
 * fragment after the first carries no transport header; an IPv6 packet with
 * extension headers before the transport one is not followed.
 */
static __always_inline __u32 network_header_of(struct sk_buff *skb, unsigned char *data, __u32 linear,
					       struct packet_headers *h, __u8 protocol, bool ipv6)
{
	__u8 ip[IPV4_HEADER_MIN];
	__u32 header_len;

	if (BPF_CORE_READ(skb, protocol) != bpf_htons(ipv6 ? VARDEX_ETH_P_IPV6 : VARDEX_ETH_P_IP))
		return 0;
	if (BPF_CORE_READ_BITFIELD_PROBED(skb, pkt_type) == VARDEX_PACKET_OTHERHOST)
		return 0;
	if (ipv6) {
		if (linear < IPV6_HEADER || bpf_probe_read_kernel(ip, 8, data) != 0 || (ip[0] >> 4) != 6 ||
		    ip[IPV6_NEXT_HEADER] != protocol ||
		    bpf_probe_read_kernel(h->addresses.v6.src, 16, data + IPV6_SOURCE) != 0 ||
		    bpf_probe_read_kernel(h->addresses.v6.dst, 16, data + IPV6_DESTINATION) != 0)
			return 0;
		h->addresses.info.ipv6 = 1;
		return IPV6_HEADER;
	}
	if (linear < IPV4_HEADER_MIN || bpf_probe_read_kernel(ip, sizeof(ip), data) != 0)
		return 0;
	header_len = (ip[0] & 0x0F) * 4;
	if ((ip[0] >> 4) != 4 || header_len < IPV4_HEADER_MIN || ip[9] != protocol ||
	    (((ip[6] << 8) | ip[7]) & IPV4_FRAGMENT_OFFSET) != 0)
		return 0;
	__builtin_memcpy(&h->addresses.info.src_ip, &ip[IPV4_SOURCE], 4);
	__builtin_memcpy(&h->addresses.info.dst_ip, &ip[IPV4_DESTINATION], 4);
	return header_len;
}

/*
 * The receive core sees each packet of each device once, before IP checks,
 * netfilter and routing, with skb->data at the network header (the header
 * offsets are not set yet). Fills `h` from a packet of this family and
 * protocol (network_header_of); a transport header outside the linear part is
 * skipped. False for every other packet.
 */
static __always_inline bool read_received_packet(struct sk_buff *skb, struct packet_headers *h, __u8 protocol,
						 bool ipv6)
{
	__u8 transport[TCP_HEADER_THROUGH_FLAGS];
	__u32 header_len, transport_len, linear;
	unsigned char *data;

	data = BPF_CORE_READ(skb, data);
	linear = BPF_CORE_READ(skb, len) - BPF_CORE_READ(skb, data_len);
	header_len = network_header_of(skb, data, linear, h, protocol, ipv6);
	if (header_len == 0)
		return false;
	transport_len = protocol == VARDEX_IPPROTO_TCP ? TCP_HEADER_THROUGH_FLAGS : UDP_PORTS;
	if (linear < header_len + transport_len ||
	    bpf_probe_read_kernel(transport, transport_len, data + header_len) != 0)
		return false;
	h->addresses.info.src_port = (transport[0] << 8) | transport[1];
	h->addresses.info.dst_port = (transport[2] << 8) | transport[3];
	if (protocol == VARDEX_IPPROTO_TCP)
		h->tcp_flags = transport[13];
	return true;
}

static __always_inline __u16 socket_family(struct sock *sk)
{
	return BPF_CORE_READ(sk, __sk_common.skc_family);
}

static __always_inline bool is_ip_socket(struct sock *sk)
{
	__u16 family = socket_family(sk);

	return family == VARDEX_AF_INET || family == VARDEX_AF_INET6;
}

/*
 * The socket's addresses as the connect records report them. An IPv6 socket
 * with an IPv4 peer works through its IPv4 fields (a connect sets the IPv6
 * source only once the IPv4 connect is done): both addresses are mapped from
 * those.
 */
static __always_inline void socket_addresses(struct sock *sk, __u8 protocol, struct net_addresses *a)
{
	struct net_info *n = &a->info;

	n->src_port = BPF_CORE_READ(sk, __sk_common.skc_num);
	n->dst_port = bpf_ntohs(BPF_CORE_READ(sk, __sk_common.skc_dport));
	n->protocol = protocol;
	if (socket_family(sk) != VARDEX_AF_INET6 || !bpf_core_field_exists(sk->__sk_common.skc_v6_daddr)) {
		n->src_ip = BPF_CORE_READ(sk, __sk_common.skc_rcv_saddr);
		n->dst_ip = BPF_CORE_READ(sk, __sk_common.skc_daddr);
		return;
	}
	n->ipv6 = 1;
	BPF_CORE_READ_INTO(&a->v6.dst, sk, __sk_common.skc_v6_daddr);
	if (is_v4_mapped(a->v6.dst)) {
		map_v4(a->v6.src, BPF_CORE_READ(sk, __sk_common.skc_rcv_saddr));
		map_v4(a->v6.dst, BPF_CORE_READ(sk, __sk_common.skc_daddr));
	} else {
		BPF_CORE_READ_INTO(&a->v6.src, sk, __sk_common.skc_v6_rcv_saddr);
	}
}

static __always_inline struct ebpf_event *begin_connect(const struct net_addresses *addresses)
{
	struct ebpf_event *e = begin_event(CONNECTNET, false);

	if (!e)
		return NULL;
	set_text(e->event_name, EVENT_CONNECT_NET);
	get_common_info(e);
	set_addresses(e, addresses);
	return e;
}

static __always_inline int emit_tcp_connect(struct sock *sk, const struct net_addresses *addresses)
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
