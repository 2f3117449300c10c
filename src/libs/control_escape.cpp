#include "libs/control_escape.hpp"

#include <cstddef>

namespace vardex::libs {

namespace {

constexpr bool is_control(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

// Scans a block at a time without an early exit inside it, so the compiler can vectorize the test
// that every event line passes.
std::size_t first_control(std::string_view text)
{
    constexpr std::size_t block = 32;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    for (; i + block <= text.size(); i += block) {
        bool any = false;
        for (std::size_t j = 0; j < block; ++j)
            any |= is_control(bytes[i + j]);
        if (any)
            break;
    }
    for (; i < text.size(); ++i)
        if (is_control(bytes[i]))
            return i;
    return std::string_view::npos;
}

void append_escaped_from(std::string& out, std::string_view text, std::size_t start)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.append(text.substr(0, start));
    for (std::size_t i = start; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (is_control(byte)) {
            const char escaped[] = {'\\', 'x', hex[byte >> 4], hex[byte & 0xf]};
            out.append(escaped, sizeof escaped);
        } else {
            out += text[i];
        }
    }
}

} // namespace

std::string escape_for_log(std::string_view text)
{
    const std::size_t first = first_control(text);
    if (first == std::string_view::npos)
        return std::string(text);
    std::string escaped;
    escaped.reserve(text.size() + 16);
    append_escaped_from(escaped, text, first);
    return escaped;
}

void escape_control_bytes(std::string& text)
{
    const std::size_t first = first_control(text);
    if (first == std::string_view::npos)
        return;
    std::string escaped;
    escaped.reserve(text.size() + 16);
    append_escaped_from(escaped, text, first);
    text = std::move(escaped);
}

} // namespace vardex::libs
