// One rate of a storm: events made at a fixed rate for some seconds, then time for the tool
// to report them; what was made and what the tool reported and counted lost meanwhile.
#pragma once

#include "storm_generator.hpp"
#include "storm_tool.hpp"

#include <cstdint>

struct rate_result {
    unsigned long long sent = 0;
    storm_totals seen; // over this step only
    std::uint64_t peak_rss = 0;
    bool whole() const { return seen.lost == 0 && seen.ours >= sent; }
};

storm_totals difference(const storm_totals& after, const storm_totals& before);

rate_result run_rate(storm_watch& watch, const load_target& target, int rate, int seconds);
