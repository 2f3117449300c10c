// The response daemon's health metrics.
#pragma once

#include "child_wait.hpp"
#include "libs/intervention_cmd.hpp"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>

namespace vardex::intervention {

struct request_metrics {
    prometheus::Counter& received;
    prometheus::Gauge& queue_length;
};

request_metrics& requests();

// One request refused before any action ran, for `reason` (a short snake_case word).
void count_refusal(const char* reason);

// One action run to its end: failed (non-zero exit, signal, lost child) or timed out.
void count_action_end(const child_end& end);

// The time from the request's datagram to the end of its handling.
void observe_request_done(const libs::intervention_cmd& command);

} // namespace vardex::intervention
