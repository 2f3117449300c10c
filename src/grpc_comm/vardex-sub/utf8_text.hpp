#pragma once

#include <cstddef>
#include <string_view>

namespace data_comm {

// Length of the valid UTF-8 sequence starting at `at`, or 0.
std::size_t utf8_sequence(std::string_view text, std::size_t at);

// The code point of the valid sequence of `length` bytes at `at`.
char32_t utf8_code_point(std::string_view text, std::size_t at, std::size_t length);

// Characters that a terminal acts on rather than shows, beyond the ASCII controls: the C1
// controls (U+0080 to U+009F, CSI among them) and the bidirectional overrides and isolates,
// which make a line read differently from what it holds.
bool is_hidden_control(char32_t code);

} // namespace data_comm
