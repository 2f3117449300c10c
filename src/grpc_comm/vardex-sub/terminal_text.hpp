#pragma once

#include <string>
#include <string_view>

namespace data_comm {

// A received line as it may be written to a terminal: ASCII controls and bytes that are not
// valid UTF-8 become \xHH, C1 controls and bidirectional overrides \uHHHH; everything else,
// other scripts included, stays as it is.
std::string terminal_text(std::string_view line);
// The same without a copy when nothing needs escaping: `line` itself, otherwise the text made
// in `scratch`.
std::string_view terminal_view(std::string_view line, std::string& scratch);

} // namespace data_comm
