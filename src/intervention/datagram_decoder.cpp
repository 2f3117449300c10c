/*
 * Narrows a view over the caller's bytes step by step and copies only the resulting name and
 * argument.
 */
#include "datagram_decoder.hpp"

#include <algorithm>
#include <string_view>

namespace vardex::intervention {

std::optional<libs::intervention_cmd> decode_datagram(const char* data, std::size_t size)
{
    std::string_view text(data, std::min(size, max_datagram_text));
    // Without a NUL, find gives npos and substr keeps everything.
    text = text.substr(0, text.find('\0'));
    const std::size_t separator = text.find('#');
    if (separator == std::string_view::npos)
        return std::nullopt;
    // "block#a#b" gives the name "block" and the argument "a#b".
    return libs::intervention_cmd{std::string(text.substr(0, separator)), std::string(text.substr(separator + 1))};
}

} // namespace vardex::intervention
