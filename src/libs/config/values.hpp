#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vardex::libs::config {

// Decimal text to a 32-bit value; throws std::out_of_range with the reason.
std::uint32_t parse_unsigned(const std::string& text);

// "N" seconds, or "N" with a unit "s", "m" or "h"; throws std::out_of_range.
std::uint32_t parse_duration(const std::vector<std::string>& values);

} // namespace vardex::libs::config
