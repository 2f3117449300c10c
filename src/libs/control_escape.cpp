/*
 * Replaces control bytes in text with a visible \xHH form. The public functions share one scan for
 * the first such byte; text without one is returned or left as it was, and otherwise the part
 * before that byte is copied whole and the rest is examined byte by byte.
 */
#include "libs/control_escape.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vardex::libs {

namespace {

constexpr bool is_control(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

// Every event line passes this test: eight bytes per step, with exact word-wise tests for a byte
// below 0x20 (bytes from 0x80 up never match) and for a byte 0x7f.
std::size_t first_control(std::string_view text)
{
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    const char* data = text.data();
    std::size_t i = 0;
    for (; i + sizeof(std::uint64_t) <= text.size(); i += sizeof(std::uint64_t)) {
        std::uint64_t word;
        // memcpy, since the text may start at any alignment.
        std::memcpy(&word, data + i, sizeof word);
        // A newline gives 0x0a - 0x20 = 0xea with the high bit set, while A gives 0x21 without it.
        // A borrow can mark a neighbour too, but only above a real match, so the word's yes or no
        // stays exact.
        const std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
        const std::uint64_t del = word ^ (ones * 0x7f);
        if ((below_space | ((del - ones) & ~del & highs)) != 0)
            break;
    }
    // Finds the exact byte in the word that stopped the loop above, and also covers a tail shorter
    // than eight bytes.
    for (; i < text.size(); ++i)
        if (is_control(static_cast<unsigned char>(data[i])))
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
            // Byte 0x0a becomes the four characters \x0a; the array has no terminator, hence the
            // explicit size.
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
    // Each escape adds three bytes, so 16 spare bytes hold five before the string must grow.
    escaped.reserve(text.size() + 16);
    append_escaped_from(escaped, text, first);
    return escaped;
}

bool has_control_bytes(std::string_view text) { return first_control(text) != std::string_view::npos; }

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
