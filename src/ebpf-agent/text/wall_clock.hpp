#pragma once

#include <ctime>
#include <functional>

namespace vardex::agent {

using wall_clock_fn = std::function<std::time_t()>;

// Current time in whole seconds as the renderers and the disk-full rate limit see it.
std::time_t wall_clock_now();

// Replaces the clock (tests pin it); an empty function restores the system clock.
// Set it before rendering starts: it is read without a lock.
void set_wall_clock(wall_clock_fn clock);

} // namespace vardex::agent
