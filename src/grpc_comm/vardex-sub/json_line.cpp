/*
 * Writes messages as JSON by hand. json_object adds the braces, the commas and the loss count, and
 * passes labels, values and other text from the message through json_string, the one place where
 * text is quoted and escaped. json_string walks the text by UTF-8 sequence, so a character is
 * copied or escaped as a whole.
 */
#include "grpc_comm/vardex-sub/json_line.hpp"

#include "grpc_comm/vardex-sub/utf8_text.hpp"

#include <cstdio>

namespace data_comm {
namespace {

void append_escaped(std::string& out, unsigned code)
{
    // The backslash, the "u", four digits and the closing null take 7 bytes for codes up to
    // 0xffff.
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
    out += escaped;
}

} // namespace

std::string json_string(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = utf8_sequence(text, i);
            if (length == 0) {
                append_escaped(out, c);
                ++i;
            } else {
                // Output may go to a terminal: what it would act on is written as its code.
                if (const char32_t code = utf8_code_point(text, i, length); is_hidden_control(code))
                    append_escaped(out, code);
                else
                    out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            // JSON demands escapes below 0x20. It would allow 0x7F as it is, but that is a control
            // character too.
            if (c < 0x20 || c == 0x7F)
                append_escaped(out, c);
            else
                out.push_back(static_cast<char>(c));
        }
        ++i;
    }
    out.push_back('"');
    return out;
}

std::string json_object(const Message& message)
{
    if (message.has_lost())
        return "{\"lost\":" + std::to_string(message.lost().count()) + ",\"cause\":" +
               json_string(message.lost().cause()) + "}";
    if (message.fields().empty())
        return "{\"line\":" + json_string(message.text()) + "}";
    std::string out = "{";
    for (const EventField& field : message.fields()) {
        // Anything beyond the opening brace means a field has been written, so a comma is due; the
        // first field gets none.
        if (out.size() > 1)
            out.push_back(',');
        out += json_string(field.label());
        out.push_back(':');
        out += json_string(field.value());
    }
    out.push_back('}');
    return out;
}

} // namespace data_comm
