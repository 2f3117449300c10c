#pragma once

#include "ebpf-kernel/ebpf_types.h"

#include <cstdint>
#include <string>

namespace vardex::agent::text {

// Dotted quad of an address held in network byte order (first octet at the lowest address).
std::string ipv4_text(std::uint32_t address);

// An IPv6 address (network byte order) as inet_ntop writes it: "::1", "2001:db8::5",
// "::ffff:127.0.0.1" for a v4-mapped one.
std::string ipv6_text(const std::uint8_t (&address)[16]);

// A network record's source and destination addresses: IPv6 text when net_info.ipv6 is
// set, else the dotted quad.
std::string src_ip_text(const ebpf_event& event);
std::string dst_ip_text(const ebpf_event& event);

} // namespace vardex::agent::text
