#include "error_text.hpp"

#include <cstring>

namespace vardex::intervention {

std::string error_text(int error)
{
    char buffer[256];
    // GNU strerror_r returns either a static text or the filled buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

} // namespace vardex::intervention
