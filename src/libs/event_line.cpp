#include "libs/event_line.hpp"

#include "libs/control_escape.hpp"

namespace vardex::libs {

void append_fields(event_line& line, const event_line& tail)
{
    if (tail.text.empty())
        return;
    if (!line.text.empty())
        line.text += ' ';
    const auto shift = static_cast<std::uint32_t>(line.text.size());
    line.text += tail.text;
    for (const field_span& field : tail.fields)
        line.fields.push_back({field.begin + shift, field.colon + shift, field.end + shift});
}

void escape_control_bytes(event_line& line)
{
    if (!has_control_bytes(line.text))
        return;
    std::string escaped = escape_for_log(line.text);
    // Each control byte grew by three; walk the old text once, moving every offset past it.
    std::uint32_t grown = 0;
    std::size_t at = 0;
    const auto moved = [&](std::uint32_t offset) {
        for (; at < offset; ++at) {
            const auto byte = static_cast<unsigned char>(line.text[at]);
            if (byte < 0x20 || byte == 0x7f)
                grown += 3;
        }
        return offset + grown;
    };
    for (field_span& field : line.fields) {
        field.begin = moved(field.begin);
        field.colon = moved(field.colon);
        field.end = moved(field.end);
    }
    line.text = std::move(escaped);
}

} // namespace vardex::libs
