/*
 * Turns a received line into text that can be written to a terminal. append_terminal_text walks
 * the line in turns: plain_run finds the longest stretch of printable ASCII, which is copied
 * whole, and the byte after it is either escaped or judged as the start of a UTF-8 sequence.
 * terminal_view runs the same scan first and hands back its input when the scan reaches the end,
 * so the usual line costs no copy.
 */
#include "grpc_comm/vardex-sub/terminal_text.hpp"

#include "grpc_comm/vardex-sub/utf8_text.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace data_comm {

namespace {

constexpr bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x7f; }

// Bytes from `from` on that are printable ASCII, shown as they are; eight at a time, since
// nearly every line is nothing else.
std::size_t plain_run(std::string_view text, std::size_t from)
{
    // Subtracting 0x20 from a byte below 0x20 borrows and sets its high bit: 0x1f gives 0xff,
    // while 0x41 gives 0x21. The xor with 0x7f turns a DEL byte into zero, which the subtraction
    // of one exposes in the same way. A borrow can also flag a neighbouring byte, which does no
    // harm because the loop below checks the word again byte by byte.
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    std::size_t i = from;
    for (; i + sizeof(std::uint64_t) <= text.size(); i += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        const std::uint64_t del = word ^ (ones * 0x7f);
        // A byte below 0x20, a byte 0x7f, a byte from 0x80 up: the rest of the word goes byte by byte.
        if ((((word - ones * 0x20) & ~word) | ((del - ones) & ~del) | word) & highs)
            break;
    }
    // Finds the exact stop inside a flagged word and also handles the last bytes when fewer than
    // eight remain.
    while (i < text.size() && is_plain(static_cast<unsigned char>(text[i])))
        ++i;
    return i - from;
}

void append_escaped(std::string& out, const char* format, unsigned value)
{
    char escaped[8];
    const int length = std::snprintf(escaped, sizeof escaped, format, value);
    out.append(escaped, static_cast<std::size_t>(length));
}

void append_terminal_text(std::string& out, std::string_view line)
{
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t run = plain_run(line, i);
        out.append(line.data() + i, run);
        i += run;
        if (i == line.size())
            break;
        const auto c = static_cast<unsigned char>(line[i]);
        // plain_run stopped here, so a byte below 0x80 is a control or DEL; tab and newline are
        // escaped too, as \x09 and \x0a.
        if (c < 0x80) {
            append_escaped(out, "\\x%02x", c);
            ++i;
            continue;
        }
        const std::size_t length = utf8_sequence(line, i);
        if (length == 0) {
            append_escaped(out, "\\x%02x", c);
            // Skips one byte, not a guessed length, so a valid character right after a broken one
            // survives: C3 41 becomes \xc3 followed by A.
            ++i;
            continue;
        }
        if (const char32_t code = utf8_code_point(line, i, length); is_hidden_control(code))
            append_escaped(out, "\\u%04x", static_cast<unsigned>(code));
        else
            out.append(line.substr(i, length));
        i += length;
    }
}

} // namespace

std::string terminal_text(std::string_view line)
{
    std::string out;
    out.reserve(line.size());
    append_terminal_text(out, line);
    return out;
}

std::string_view terminal_view(std::string_view line, std::string& scratch)
{
    // An empty line also returns here. When escaping is needed the result points into scratch and
    // lasts until scratch changes, and line must not itself be a view of scratch, which is cleared
    // before line is read.
    if (plain_run(line, 0) == line.size())
        return line;
    scratch.clear();
    append_terminal_text(scratch, line);
    return scratch;
}

} // namespace data_comm
