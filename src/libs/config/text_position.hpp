#pragma once

#include <cstdint>
#include <string>

namespace vardex::libs::config {

// line starts at 1; column 0 is "before the first character of the line".
struct text_position {
    std::uint32_t line = 1;
    std::uint32_t column = 0;

    friend bool operator==(const text_position&, const text_position&) = default;
    friend auto operator<=>(const text_position&, const text_position&) = default;
};

inline std::string to_string(const text_position& position)
{
    return std::to_string(position.line) + ":" + std::to_string(position.column);
}

} // namespace vardex::libs::config
