// The ramp: events of one kind at a rate doubled every step until the tool first loses one
// (a made event not reported, or the tool's lost counter rising) or the generator can no
// longer make the rate asked, which is no loss of the tool's.
#pragma once

#include "storm_generator.hpp"
#include "storm_tool.hpp"

#include <string>

// A step that made less than this share of the rate asked has met the generator's limit: on a
// busy machine the pacing threads fall a few per cent short long before that.
inline constexpr double generator_reach = 0.9;

enum class ramp_end { loss, generator_limit };

struct ramp_step {
    int asked = 0;       // per second
    double achieved = 0; // made, per second
    unsigned long long unreported = 0;
    unsigned long long lost = 0; // the tool's own count over the step
};

struct ramp_result {
    ramp_step last_whole; // asked == 0 when the first step already lost
    ramp_step last;       // the step that ended the ramp
    ramp_end end = ramp_end::loss;
};

// Starts at `start_rate`; prints a line naming `tool` to standard error as each step ends.
ramp_result ramp(storm_watch& watch, const load_target& target, int start_rate, int step_seconds,
                 const std::string& tool);
