#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vardex::desktop {

// The block-time file is a file of shell assignments read by the blocking
// action as root; its TIMEOUT line is either TIMEOUT="timeout <seconds>s" or an
// empty TIMEOUT= (no limit).

// Seconds of the first TIMEOUT line: 0 without such a line, -2 for an empty
// assignment, -1 when its text holds no digit or a number beyond int32.
int read_timeout_seconds(std::string_view text);

// A value set_timeout_lines accepts: "-1", or digits followed by one more
// character (the unit letter s, or a digit). Anything else could put text other
// than digits into a line the shell runs.
bool is_storable_timeout(std::string_view value);

// The text with every TIMEOUT line rewritten for the value ("-1": no limit,
// otherwise seconds followed by the unit letter); every line ends with a line
// feed afterwards.
std::string set_timeout_lines(std::string_view text, std::string_view value);

} // namespace vardex::desktop
