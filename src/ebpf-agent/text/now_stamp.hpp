#pragma once

#include <string>

namespace vardex::agent {

// Local time of rendering as "YYYYMMDD.HH:MM:SS"; empty when the time cannot be converted.
std::string now_stamp();

} // namespace vardex::agent
