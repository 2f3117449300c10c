/*
 * Copies text unchanged unless it holds a control byte, and only then builds an escaped version.
 */
#include "log_escape.hpp"

#include <algorithm>

namespace vardex::intervention {

namespace {

// Bytes from 0x80 up do not count as control bytes, so UTF-8 text passes unchanged.
bool is_control(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

} // namespace

std::string escape_for_log(std::string_view text)
{
    if (std::none_of(text.begin(), text.end(), [](char c) { return is_control(static_cast<unsigned char>(c)); }))
        return std::string(text);

    static constexpr char hex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size() + 16);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_control(byte)) {
            escaped += "\\x";
            // A newline, 0x0a, has the halves 0 and 10 and becomes \x0a.
            escaped += hex[byte >> 4];
            escaped += hex[byte & 0xf];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

} // namespace vardex::intervention
