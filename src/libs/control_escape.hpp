#pragma once

#include <string>
#include <string_view>

namespace vardex::libs {

// Text from outside (datagrams, command lines, file and process names, what commands print) as it
// may appear inside one line: control bytes become \xHH so that no sender can start a line of its own.
std::string escape_for_log(std::string_view text);

// Whether `text` holds a byte that the functions here would escape.
bool has_control_bytes(std::string_view text);

// The same, in place: leaves `text` untouched (no allocation) when it holds no control byte.
void escape_control_bytes(std::string& text);

} // namespace vardex::libs
