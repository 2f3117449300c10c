/*
 * Drives a storm, drops to a low rate and samples the tool's backlog until it settles. recover()
 * runs the low rate on its own thread while it builds the series, and asks recovered_at() after
 * each sample whether the series is now steady. Storm and low rate share one progress counter, and
 * all totals are taken against one starting point, so made and reported events cover the same
 * span.
 */
#include "recovery.hpp"

#include "rate_step.hpp"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// Also sets the slack in recover(), whose formula takes count() as milliseconds: at 500 events/s
// it is 500 * 100 / 1000 + 1 = 51.
constexpr auto sample_period = 100ms;

} // namespace

int recovered_at(const std::vector<recovery_sample>& series, long long slack, double confirm)
{
    if (series.empty())
        return -1;
    const recovery_sample& last = series.back();
    long long low = last.backlog, high = last.backlog;
    int first = -1;
    // Walks back from the newest sample, widening the band until it exceeds the slack or the lost
    // count differs. With backlogs 900, 40, 12, 10, 11 and a slack of 11, the last three span 2,
    // adding 40 makes 30, so index 2 is the answer if enough time follows it.
    for (int k = static_cast<int>(series.size()) - 1; k >= 0; --k) {
        low = std::min(low, series[k].backlog);
        high = std::max(high, series[k].backlog);
        if (series[k].lost != last.lost || high - low > slack)
            break;
        first = k;
    }
    return first >= 0 && last.seconds - series[first].seconds >= confirm ? first : -1;
}

recovery_result recover(storm_watch& watch, const load_target& target, int storm_rate, int storm_seconds,
                        int low_rate, const std::string& tool)
{
    recovery_result result;
    const storm_totals before = watch.totals();
    load_progress progress;
    const unsigned long long storm_made =
        generate(target, storm_rate, clock_type::now() + std::chrono::seconds(storm_seconds), progress);
    result.storm_achieved = static_cast<double>(storm_made) / storm_seconds;

    const auto drop = clock_type::now();
    // 30 s plus 2 s, so that a recovery close to the 30 s limit can still be confirmed.
    const auto limit = std::chrono::duration<double>(recovery_limit_seconds + recovery_confirm_seconds);
    std::thread low([&] {
        generate(target, low_rate, drop + std::chrono::duration_cast<clock_type::duration>(limit), progress);
    });
    // A caught-up tool's backlog still moves by the events in flight: at most a sample's worth.
    const long long slack = low_rate * sample_period.count() / 1000 + 1;
    std::vector<recovery_sample> series;
    int recovered = -1;
    for (;;) {
        // Made is read after the totals, so an event can only count as not yet reported, never the reverse.
        const storm_totals seen = difference(watch.totals(), before);
        const auto made = static_cast<long long>(progress.made.load());
        const std::chrono::duration<double> since = clock_type::now() - drop;
        series.push_back({since.count(), made - static_cast<long long>(seen.ours + seen.lost), seen.lost});
        recovered = recovered_at(series, slack, recovery_confirm_seconds);
        if (recovered >= 0 || since >= limit)
            break;
        // Wakes are reckoned from the drop, so the time spent sampling does not add up: after the
        // third sample the next is due at 300 ms.
        std::this_thread::sleep_until(drop + series.size() * sample_period);
    }
    // Ends the low rate early when recovery was found; the join then makes the made count final
    // before the backlog is settled.
    progress.stop = true;
    low.join();
    // What is never reported shows once nothing is in flight: the reported count still for half a second.
    storm_totals seen = difference(watch.totals(), before);
    // Five unchanged samples in a row end the wait, and 50 samples, about 5 s, end it in any case.
    for (int still = 0, waited = 0; still < 5 && waited < 50; ++waited) {
        std::this_thread::sleep_for(sample_period);
        const storm_totals now = difference(watch.totals(), before);
        still = now.ours == seen.ours ? still + 1 : 0;
        seen = now;
    }

    result.backlog_at_drop = series.front().backlog;
    result.lost = seen.lost;
    result.seconds = recovered >= 0 ? series[recovered].seconds : -1;
    result.never_reported = static_cast<long long>(progress.made.load()) - static_cast<long long>(seen.ours + seen.lost);

    std::fprintf(stderr,
                 "recovery %s %s: storm asked %d/s, made %.0f/s for %d s, backlog %lld at the drop to %d/s, "
                 "%llu counted lost; ",
                 tool.c_str(), target.kind->name, storm_rate, result.storm_achieved, storm_seconds,
                 result.backlog_at_drop, low_rate, result.lost);
    if (result.seconds >= 0)
        std::fprintf(stderr, "recovered after %.1f s", result.seconds);
    else
        std::fprintf(stderr, "not recovered within %.0f s", recovery_limit_seconds);
    std::fprintf(stderr, ", %lld neither reported nor counted lost\n", result.never_reported);
    return result;
}
