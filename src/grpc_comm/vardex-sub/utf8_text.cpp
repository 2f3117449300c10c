/*
 * Validates and decodes single UTF-8 sequences and classifies the resulting code points.
 * utf8_sequence has to come first: utf8_code_point trusts the length it returned and checks
 * nothing itself.
 */
#include "grpc_comm/vardex-sub/utf8_text.hpp"

namespace data_comm {

// The caller guarantees that at is inside text, since the lead byte is read before any check.
std::size_t utf8_sequence(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF; // bounds of the second byte
    // C0 and C1 are left out because they could start nothing but overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 followed by less than 90 would be overlong, and F4 followed by more than 8F would
        // exceed U+10FFFF.
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // The length test precedes the reads, so a sequence cut off at the end of the text gives 0.
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    return length;
}

char32_t utf8_code_point(std::string_view text, std::size_t at, std::size_t length)
{
    // Indexed by sequence length; each mask strips the length marker from the lead byte. E2 80 AE
    // starts as 2, becomes 0x80, then 0x202E.
    static constexpr unsigned char lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t code = static_cast<unsigned char>(text[at]) & lead_bits[length];
    for (std::size_t i = 1; i < length; ++i)
        code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return code;
}

bool is_hidden_control(char32_t code)
{
    return (code >= 0x80 && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

} // namespace data_comm
