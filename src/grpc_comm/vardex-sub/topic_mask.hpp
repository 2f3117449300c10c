#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace data_comm {

// A subscription mask written as a decimal number or as type names joined by commas
// ("EXECCMD,CONNECTNET"); nothing when the text is neither or sets a bit above the event bits.
std::optional<uint32_t> parse_topic_mask(std::string_view text);

// The type name of one topic bit ("EXECCMD"); empty for a bit that names no event type.
std::string_view topic_name(uint32_t bit);

} // namespace data_comm
