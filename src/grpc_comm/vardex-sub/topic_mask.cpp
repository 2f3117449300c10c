/*
 * Converts between subscription masks and their text form. One table of names and codes serves
 * both directions: parse_topic_mask looks up each name to build a mask, and topic_name searches
 * the same table by code. Input that fails at any point yields no mask at all, not a partial one.
 */
#include "grpc_comm/vardex-sub/topic_mask.hpp"

#include "ebpf-kernel/ebpf_types.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <utility>

namespace data_comm {
namespace {

// Bits 0 to 27, that is 0x0fffffff.
constexpr uint32_t event_topic_bits = (1u << 28) - 1;

// The strings are the exact spellings that are accepted and returned, so CREATPROCESS has to be
// typed as it stands here. The array size is part of the type and has to grow with a new entry.
constexpr std::array<std::pair<std::string_view, uint32_t>, 14> type_names{{
    {"CREATEFILE", CREATEFILE},         {"DELFILE", DELFILE},
    {"SETFILEATTR", SETFILEATTR},       {"WRITEFILE", WRITEFILE},
    {"READFILE", READFILE},             {"CREATPROCESS", CREATPROCESS},
    {"DESTROYPROCESS", DESTROYPROCESS}, {"GETPROCESSATTR", GETPROCESSATTR},
    {"SETPROCESSATTR", SETPROCESSATTR}, {"CREATEPIPE", CREATEPIPE},
    {"EXECCMD", EXECCMD},               {"CALLAPI", CALLAPI},
    {"ACCESSPORT", ACCESSPORT},         {"CONNECTNET", CONNECTNET},
}};

bool same_name(std::string_view a, std::string_view b)
{
    // The size check comes first because std::equal reads as many characters from b as a has. The
    // casts keep toupper defined for bytes from 0x80 up.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

std::optional<uint32_t> type_code(std::string_view name)
{
    for (const auto& [known, code] : type_names)
        if (same_name(name, known))
            return code;
    return std::nullopt;
}

} // namespace

std::string_view topic_name(uint32_t bit)
{
    // Compares the whole value instead of testing bits, so callers pass one bit at a time.
    for (const auto& [name, code] : type_names)
        if (code == bit)
            return name;
    return {};
}

std::optional<uint32_t> parse_topic_mask(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    uint32_t mask = 0;
    // The first character decides the form. A number has to fill the whole text, so "16x" fails,
    // as does one too large for 32 bits; "0" is accepted and gives an empty mask.
    if (std::isdigit(static_cast<unsigned char>(text.front()))) {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mask);
        if (error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
    } else {
        while (true) {
            const std::size_t comma = text.find(',');
            // Without a comma, substr takes the rest of the text. Spaces are not trimmed, and an
            // empty name, as in "EXECCMD," or "EXECCMD,,CALLAPI", matches nothing and rejects the
            // whole list.
            const auto code = type_code(text.substr(0, comma));
            if (!code)
                return std::nullopt;
            mask |= *code;
            if (comma == std::string_view::npos)
                break;
            text.remove_prefix(comma + 1);
        }
    }
    // Applies to both forms: 268435455 passes, 268435456 (bit 28) does not.
    if ((mask & ~event_topic_bits) != 0)
        return std::nullopt;
    return mask;
}

} // namespace data_comm
