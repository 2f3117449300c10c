/*
 * Records what happens to requests, from their arrival to the end of their handling. Metrics with
 * fixed names are looked up once and kept in function-local statics, whose first initialisation is
 * thread-safe. The refusal counter is looked up on each call instead, because its label depends on
 * the reason.
 */
#include "intervention_metrics.hpp"

#include "metrics/metrics.hpp"

#include <chrono>

namespace vardex::intervention {

request_metrics& requests()
{
    static request_metrics instance{
        metrics::counter("vardex_intervention_requests_received_total", "Request datagrams received"),
        metrics::gauge("vardex_intervention_queue_length", "Requests waiting for the executor"),
    };
    return instance;
}

void count_refusal(const char* reason)
{
    metrics::counter("vardex_intervention_requests_refused_total", "Requests refused, by reason",
                     {{"reason", reason}})
        .Increment();
}

// Each end raises the run counter and at most one other. Exit status 0 raises run alone, exit
// status 2 raises run and failed, and a timeout raises run and timed_out but not failed.
void count_action_end(const child_end& end)
{
    static prometheus::Counter& run = metrics::counter("vardex_intervention_requests_run_total", "Actions run");
    static prometheus::Counter& failed = metrics::counter(
        "vardex_intervention_requests_failed_total", "Actions that exited non-zero, died by a signal or were lost");
    static prometheus::Counter& timed_out = metrics::counter("vardex_intervention_requests_timed_out_total",
                                                             "Actions killed at their command timeout");
    run.Increment();
    if (end.kind == child_end_kind::timed_out)
        timed_out.Increment();
    else if (end.kind != child_end_kind::exited || end.exit_status != 0)
        failed.Increment();
}

// The steady clock keeps changes of the system time out of the result. The bucket bounds are
// seconds: 0.3 s first counts in the 0.5 bucket, and anything above 60 s only in the implicit last
// one.
void observe_request_done(const libs::intervention_cmd& command)
{
    static prometheus::Histogram& latency = metrics::histogram(
        "vardex_intervention_request_duration_seconds", "From the request datagram to the end of its handling",
        {0.001, 0.005, 0.01, 0.05, 0.1, 0.5, 1, 5, 10, 30, 60});
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - command.received_at;
    latency.Observe(taken.count());
}

} // namespace vardex::intervention
