#pragma once

#include <string>
#include <string_view>

namespace vardex::libs {

// Every fixed absolute path of the suite goes through here. When VARDEX_ROOT is
// set and non-empty it is prepended, so tests and demos can run the programs
// under a private tree; unset, the path is returned unchanged.
// /proc, /sys and /bin/sh are kernel or system interfaces and are never passed here.
std::string root_path(std::string_view absolute_path);

// The prefix itself ("" when unset), for callers that build paths piecewise.
std::string root_prefix();

} // namespace vardex::libs
