/*
 * Doubles the event rate step by step through run_rate until a step shows loss or the generator
 * falls short. Loss is tested first, so a step with both ends the ramp as loss.
 */
#include "ramp.hpp"

#include "rate_step.hpp"

#include <cstdio>

ramp_result ramp(storm_watch& watch, const load_target& target, int start_rate, int step_seconds,
                 const std::string& tool)
{
    ramp_result result;
    for (int rate = start_rate;; rate *= 2) {
        const rate_result r = run_rate(watch, target, rate, step_seconds);
        // The counts are unsigned, so the comparison keeps a surplus of reports from wrapping
        // round to a huge number.
        const ramp_step step{rate, static_cast<double>(r.sent) / step_seconds,
                             r.sent > r.seen.ours ? r.sent - r.seen.ours : 0, r.seen.lost};
        const bool reached = step.achieved >= generator_reach * rate;
        std::fprintf(stderr, "ramp %s %s: asked %d/s, made %.0f/s, %llu unreported, %llu counted lost: %s\n",
                     tool.c_str(), target.kind->name, rate, step.achieved, step.unreported, step.lost,
                     !r.whole() ? "LOSS"
                     : reached  ? "no loss"
                                : "no loss, generator limit");
        result.last = step;
        if (!r.whole()) {
            result.end = ramp_end::loss;
            return result;
        }
        // A step cut short by the generator may achieve less than the one before; the best
        // loss-free step is kept.
        if (step.achieved > result.last_whole.achieved)
            result.last_whole = step;
        if (!reached) {
            result.end = ramp_end::generator_limit;
            return result;
        }
    }
}
