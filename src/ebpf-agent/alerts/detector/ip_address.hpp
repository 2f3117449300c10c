#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace vardex::agent::detector {

// An IP address, network byte order, IPv4 ones in their v4-mapped form (::ffff:a.b.c.d):
// a peer is the same host whether the socket that reached it was opened as IPv4 or IPv6.
struct ip_address {
    std::array<std::uint8_t, 16> bytes{};

    bool operator==(const ip_address&) const = default;
};

// From an IPv4 address as the kernel holds it (network byte order).
inline ip_address ipv4_mapped(std::uint32_t address)
{
    ip_address mapped;
    mapped.bytes[10] = 0xff;
    mapped.bytes[11] = 0xff;
    std::memcpy(mapped.bytes.data() + 12, &address, sizeof address);
    return mapped;
}

inline ip_address ipv6_address(const std::uint8_t (&address)[16])
{
    ip_address copy;
    std::memcpy(copy.bytes.data(), address, sizeof address);
    return copy;
}

} // namespace vardex::agent::detector
