#pragma once

#include <string>
#include <string_view>

namespace vardex::intervention {

// Text from outside (datagrams, what commands print) as it may appear inside one
// log line: control bytes become \xHH so that no sender can start a line of its own.
std::string escape_for_log(std::string_view text);

} // namespace vardex::intervention
