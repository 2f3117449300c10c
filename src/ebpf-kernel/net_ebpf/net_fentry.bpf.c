// SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause)
/*
 * IPv4 traffic: inbound connection requests and datagrams, outbound TCP
 * connects and sends on connected UDP sockets. The agent's own traffic is
 * reported too: there is no own-process filter in this object.
 */
#include "vardex_maps.bpf.h"
#include "vardex_common_info.bpf.h"
#include "vardex_syscall_tp.bpf.h"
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

SEC("fentry/tcp_v4_rcv")
int BPF_PROG(tcp_v4_rcv, struct sk_buff *skb)
{
	struct packet_headers h = {};

	if (is_disable(ACCESSPORT))
		return 0;
	read_packet(skb, &h, true);
	return report_connection_request(&h);
}

SEC("fentry/udp_rcv")
int BPF_PROG(udp_rcv, struct sk_buff *skb)
{
	struct packet_headers h = {};

	if (is_disable(ACCESSPORT))
		return 0;
	read_packet(skb, &h, false);
	return report_datagram(&h);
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
	struct ebpf_event *e = reserve_event();

	if (!e)
		return NULL;
	e->type = CONNECTNET;
	set_status(e, false);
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
	submit_event(e);
	return 0;
}

static __always_inline int report_tcp_connect(struct sock *sk)
{
	struct net_info addresses = {};

	if (BPF_CORE_READ(sk, __sk_common.skc_family) != VARDEX_AF_INET)
		return 0;
	socket_addresses(sk, VARDEX_IPPROTO_TCP, &addresses);
	return emit_tcp_connect(sk, &addresses);
}

SEC("fentry/tcp_connect")
int BPF_PROG(tcp_connect, struct sock *sk)
{
	return report_tcp_connect(sk);
}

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

/*
 * Alternatives for kernels without BPF trampolines: the same records from
 * tracepoints. The loader attaches them only where the program they stand in
 * for cannot load.
 */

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

#define VARDEX_TCP_SYN_SENT 2
#define VARDEX_TCP_CLOSE 7
#define VARDEX_ENOMEM 12
#define VARDEX_EADDRNOTAVAIL 99

/*
 * tcp_v4_connect moves the socket from CLOSE to SYN_SENT before it picks the
 * source port, so the record waits for the end of the connect call: its entry
 * opens a slot for the thread, the state change puts the socket and its
 * addresses in it, and the exit reports the socket as it is then. A connect
 * that failed has been disconnected by then (no addresses left): the
 * addresses of the state change stand in, without the source port unless the
 * socket was bound to one.
 */
struct connect_in_flight {
	__u64 sk; /* 0 until the state change */
	struct net_info addresses;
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

	if (oldstate != VARDEX_TCP_CLOSE || newstate != VARDEX_TCP_SYN_SENT ||
	    BPF_CORE_READ(sk, __sk_common.skc_family) != VARDEX_AF_INET)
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
	/* Failing to get a source port ends tcp_v4_connect before the SYN;
	 * other failures come from sending it or from the handshake, except a
	 * failed route re-lookup with the new port, which is rare. */
	if (ctx->ret == -VARDEX_EADDRNOTAVAIL || ctx->ret == -VARDEX_ENOMEM)
		return 0;
	return emit_tcp_connect(sk, &in_flight.addresses);
}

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
