#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vardex::agent::text {

// Kernel text fields may fill their whole width without a NUL; never read past it.
template <std::size_t Width>
std::string_view field_text(const char (&field)[Width])
{
    return {field, ::strnlen(field, Width)};
}

inline void append_decimal(std::string& out, std::uint64_t value)
{
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

} // namespace vardex::agent::text
