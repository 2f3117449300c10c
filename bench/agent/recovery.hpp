// How long a tool takes to recover from a storm beyond what it can report: the storm runs
// for some seconds, then events are made at a low rate while the tool's totals are sampled
// every 100 ms. Its backlog is what was made and neither reported nor counted lost; it
// has recovered at the first sample after which its lost counter no longer rises and its
// backlog stays within one sample's worth of low-rate events, confirmed for two seconds:
// it reports what is made as it is made, having caught up with everything made before.
// A backlog left once the low rate has ended and the tool has gone still is events lost
// without being counted.
#pragma once

#include "storm_generator.hpp"
#include "storm_tool.hpp"

#include <string>
#include <vector>

struct recovery_sample {
    double seconds = 0; // since the drop to the low rate
    long long backlog = 0;
    unsigned long long lost = 0; // the tool's count since the storm began
};

// The index of the sample the tool recovered at, or -1 when the series does not show it yet:
// the first from which `lost` stays the same and `backlog` within a band `slack` wide, with
// `confirm` seconds of series after it.
int recovered_at(const std::vector<recovery_sample>& series, long long slack, double confirm);

struct recovery_result {
    double storm_achieved = 0; // per second
    long long backlog_at_drop = 0;
    unsigned long long lost = 0;  // counted by the tool from the storm's start to the end
    double seconds = -1;          // from the drop to recovery; < 0 when not within the limit
    long long never_reported = 0; // the backlog once the low rate has ended and the tool is still
};

// Past this a tool is reported as not recovered.
inline constexpr double recovery_limit_seconds = 30;
inline constexpr double recovery_confirm_seconds = 2;

// Prints a line naming `tool` to standard error when done.
recovery_result recover(storm_watch& watch, const load_target& target, int storm_rate, int storm_seconds,
                        int low_rate, const std::string& tool);
