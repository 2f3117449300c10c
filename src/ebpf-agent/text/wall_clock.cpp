/*
 * Gives the current time from a replaceable clock, falling back to std::time while the stored
 * function is empty.
 */
#include "ebpf-agent/text/wall_clock.hpp"

#include <utility>

namespace vardex::agent {

namespace {

wall_clock_fn& clock_override()
{
    // Built empty on first use, so initialization order between source files does not matter.
    static wall_clock_fn clock;
    return clock;
}

} // namespace

std::time_t wall_clock_now()
{
    const wall_clock_fn& clock = clock_override();
    return clock ? clock() : std::time(nullptr);
}

void set_wall_clock(wall_clock_fn clock)
{
    clock_override() = std::move(clock);
}

} // namespace vardex::agent
