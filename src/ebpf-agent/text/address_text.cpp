#include "ebpf-agent/text/address_text.hpp"

#include "ebpf-agent/text/event_text.hpp"

#include <cstring>

namespace vardex::agent::text {

std::string ipv4_text(std::uint32_t address)
{
    unsigned char octets[4];
    std::memcpy(octets, &address, sizeof octets);
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (i != 0)
            text += '.';
        append_decimal(text, octets[i]);
    }
    return text;
}

} // namespace vardex::agent::text
