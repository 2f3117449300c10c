#pragma once

#include <cstdint>
#include <string>

namespace vardex::agent::text {

// Dotted quad of an address held in network byte order (first octet at the lowest address).
std::string ipv4_text(std::uint32_t address);

} // namespace vardex::agent::text
