#pragma once

#include <ctime>
#include <string>

namespace vardex::agent::text {

// Local time `now` as "YYYYMMDD.HH:MM:SS"; empty when the time cannot be converted.
std::string now_stamp(std::time_t now);

} // namespace vardex::agent::text
