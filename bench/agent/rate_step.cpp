#include "rate_step.hpp"

#include "process_stats.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Highest resident set of `pid` seen while alive.
class rss_sampler {
public:
    explicit rss_sampler(pid_t pid)
        : thread_([this, pid] {
              while (!done_) {
                  peak_ = std::max<std::uint64_t>(peak_, resident_bytes(pid));
                  std::this_thread::sleep_for(100ms);
              }
          })
    {
    }
    std::uint64_t stop()
    {
        done_ = true;
        thread_.join();
        return peak_;
    }

private:
    std::atomic<bool> done_{false};
    std::atomic<std::uint64_t> peak_{0};
    std::thread thread_;
};

} // namespace

storm_totals difference(const storm_totals& after, const storm_totals& before)
{
    return {after.ours - before.ours, after.all - before.all, after.lost - before.lost,
            after.tool_cpu - before.tool_cpu, after.reader_cpu - before.reader_cpu};
}

rate_result run_rate(storm_watch& watch, const load_target& target, int rate, int seconds)
{
    rate_result result;
    const storm_totals before = watch.totals();
    rss_sampler sampler(watch.tool_pid());
    result.sent = generate(target, rate, std::chrono::steady_clock::now() + std::chrono::seconds(seconds));
    // Drain: stop once everything sent has arrived and the count has been still for a
    // second, or after five still seconds (a busy machine may hold the tool back), and
    // in any case after thirty.
    unsigned long long seen = watch.totals().ours;
    for (int quiet = 0, waited = 0; quiet < 50 && waited < 300; ++waited) {
        std::this_thread::sleep_for(100ms);
        const unsigned long long now = watch.totals().ours;
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
        if (quiet >= 10 && now - before.ours >= result.sent)
            break;
    }
    result.peak_rss = sampler.stop();
    result.seen = difference(watch.totals(), before);
    return result;
}
