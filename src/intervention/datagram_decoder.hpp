#pragma once

#include "libs/intervention_cmd.hpp"

#include <cstddef>
#include <optional>

namespace vardex::intervention {

inline constexpr std::size_t receive_buffer_size = 16384;
// One byte of the buffer is kept for the terminating NUL.
inline constexpr std::size_t max_datagram_text = receive_buffer_size - 1;

// Splits one datagram "name#argument" at its first '#'. Only the first
// max_datagram_text bytes count, and the text ends at the first NUL.
// Empty when there is no '#' before that end.
std::optional<libs::intervention_cmd> decode_datagram(const char* data, std::size_t size);

} // namespace vardex::intervention
