/*
 * Writes the addresses of network records as text, choosing the IPv4 or IPv6 form by the record's
 * ipv6 flag.
 */
#include "ebpf-agent/text/address_text.hpp"

#include "ebpf-agent/text/event_text.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace vardex::agent::text {

std::string ipv4_text(std::uint32_t address)
{
    unsigned char octets[4];
    // Copying the bytes keeps their memory order, so no byte swap is needed on any host: bytes
    // 192, 168, 1, 5 give 192.168.1.5.
    std::memcpy(octets, &address, sizeof octets);
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (i != 0)
            text += '.';
        append_decimal(text, octets[i]);
    }
    return text;
}

std::string ipv6_text(const std::uint8_t (&address)[16])
{
    char text[INET6_ADDRSTRLEN];
    // Cannot fail: the family is known and the buffer holds the longest text.
    ::inet_ntop(AF_INET6, address, text, sizeof text);
    return text;
}

std::string src_ip_text(const ebpf_event& event)
{
    // The flag also selects the storage: IPv6 addresses are in net6, IPv4 ones in net_info.
    return event.net_info.ipv6 ? ipv6_text(event.net6.src) : ipv4_text(event.net_info.src_ip);
}

std::string dst_ip_text(const ebpf_event& event)
{
    return event.net_info.ipv6 ? ipv6_text(event.net6.dst) : ipv4_text(event.net_info.dst_ip);
}

} // namespace vardex::agent::text
