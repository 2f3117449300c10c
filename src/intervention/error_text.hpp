#pragma once

#include <string>

namespace vardex::intervention {

// The C library's description of an error number; safe to call from any thread.
std::string error_text(int error);

} // namespace vardex::intervention
