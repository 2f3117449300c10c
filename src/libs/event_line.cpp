/*
 * Joins and escapes event lines while keeping the field spans true to the text. Both functions
 * change text and spans together, because readers cut labels and values out by offset.
 */
#include "libs/event_line.hpp"

#include "libs/control_escape.hpp"

namespace vardex::libs {

void append_fields(event_line& line, const event_line& tail)
{
    if (tail.text.empty())
        return;
    if (!line.text.empty())
        line.text += ' ';
    // Taken after the separating space: adding b:2 to a:1 gives a shift of 4, so span 0, 1, 3
    // becomes 4, 5, 7.
    const auto shift = static_cast<std::uint32_t>(line.text.size());
    line.text += tail.text;
    for (const field_span& field : tail.fields)
        line.fields.push_back({field.begin + shift, field.colon + shift, field.end + shift});
}

void escape_control_bytes(event_line& line)
{
    if (!has_control_bytes(line.text))
        return;
    // Escaped a piece at a time, each field boundary moving to where its piece ends.
    std::string escaped;
    escaped.reserve(line.text.size() + 16);
    std::size_t done = 0;
    const auto escape_to = [&](std::uint32_t offset) {
        escaped += escape_for_log(std::string_view(line.text).substr(done, offset - done));
        done = offset;
        return static_cast<std::uint32_t>(escaped.size());
    };
    // Works only with fields in text order, since escape_to() moves forward from done. For a:\nb
    // the span 0, 1, 4 becomes 0, 1, 7.
    for (field_span& field : line.fields) {
        field.begin = escape_to(field.begin);
        field.colon = escape_to(field.colon);
        field.end = escape_to(field.end);
    }
    // Carries over whatever follows the last field.
    escape_to(static_cast<std::uint32_t>(line.text.size()));
    line.text = std::move(escaped);
}

} // namespace vardex::libs
