#pragma once

#include <string>
#include <string_view>

namespace vardex::agent::render {

// Target named by a pavex_set label command (the value of "-n", or the path);
// empty when the command names none.
std::string label_command_target(std::string_view argv);

} // namespace vardex::agent::render
