#include "grpc_comm/vardex-sub/terminal_text.hpp"

#include "grpc_comm/vardex-sub/utf8_text.hpp"

#include <cstdio>

namespace data_comm {

std::string terminal_text(std::string_view line)
{
    std::string out;
    out.reserve(line.size());
    char escaped[8];
    for (std::size_t i = 0; i < line.size();) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c >= 0x80) {
            const std::size_t length = utf8_sequence(line, i);
            if (length == 0) {
                std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
                out += escaped;
                ++i;
                continue;
            }
            if (const char32_t code = utf8_code_point(line, i, length); is_hidden_control(code)) {
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(code));
                out += escaped;
            } else {
                out.append(line.substr(i, length));
            }
            i += length;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out.push_back(static_cast<char>(c));
        }
        ++i;
    }
    return out;
}

} // namespace data_comm
