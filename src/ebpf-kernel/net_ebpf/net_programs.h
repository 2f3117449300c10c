/* SPDX-License-Identifier: (LGPL-2.1 OR BSD-2-Clause) */
/*
 * The programs of the net object: the loader's table and the build's check of
 * the skeleton read NET_PROGRAMS, whose rows common/program_rows.h describes.
 */
#ifndef VARDEX_NET_PROGRAMS_H
#define VARDEX_NET_PROGRAMS_H

#define NET_PROGRAMS                                                           \
	PRIMARY(tcp_v4_rcv)                                                    \
	STAND_IN(tcp_v4_rcv_tp)                                                \
	PRIMARY(tcp_v6_rcv)                                                    \
	STAND_IN(tcp_v6_rcv_tp)                                                \
	PRIMARY(udp_rcv)                                                       \
	STAND_IN(udp_rcv_tp)                                                   \
	PRIMARY(udpv6_rcv)                                                     \
	STAND_IN(udpv6_rcv_tp)                                                 \
	PRIMARY(tcp_connect)                                                   \
	STAND_IN(tcp_connect_enter_tp)                                         \
	STAND_IN(tcp_connect_state_tp)                                         \
	STAND_IN(tcp_connect_exit_tp)                                          \
	PRIMARY(udp_sendmsg)                                                   \
	STAND_IN(udp_sendmsg_tp)                                               \
	STAND_IN(udp_sendto_enter_tp)                                          \
	STAND_IN(udp_sendmsg_enter_tp)                                         \
	STAND_IN(udp_sendmmsg_enter_tp)                                        \
	PRIMARY(udpv6_sendmsg)                                                 \
	STAND_IN(udpv6_sendmsg_tp)                                             \
	PLAIN(stdio_dup2_exit)                                                 \
	PLAIN(stdio_dup3_exit)                                                 \
	PLAIN(stdio_dup_exit)                                                  \
	PLAIN(stdio_exec)

#endif /* VARDEX_NET_PROGRAMS_H */
