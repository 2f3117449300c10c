// Storms of one kind of event at rising rates, reported by the real vardex-ebpf (read
// by the real vardex-sub) and, in the same run with the same generator and rates, by
// auditd and by a bpftrace script. For each tool, kind and rate it prints what was sent
// and reported, the tool's own lost counter (the judge of loss), the CPU per reported
// line of the tool and of the subscriber, and the tool's memory; then the highest rate
// each tool reported whole. Run as root; the agent's figures count every event of the
// kind on the machine, as the agent publishes them.
//   bench_agent_event_storm [--agent LABEL="AGENT [OPTION...]"[,SUB]]... [--without agent|auditd|bpftrace]...
//                           [open|exec|connect|all] [SECONDS_PER_RATE] [RATE...]
// Without --agent it runs the vardex-ebpf and vardex-sub built beside it; give several
// --agent options to compare builds (before and after a change) or options (--metrics) in one run.

#include "load_site.hpp"
#include "process_stats.hpp"
#include "rate_step.hpp"
#include "storm_generator.hpp"
#include "tool_options.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

double micros_per_line(double seconds, unsigned long long lines)
{
    return seconds * 1e6 / static_cast<double>(std::max(1ULL, lines));
}

struct summary_row {
    std::string tool;
    std::string kind;
    int sustained = 0;
    double tool_us = 0;
    double reader_us = 0;
    std::uint64_t idle_rss = 0;
    std::uint64_t peak_rss = 0;
};

summary_row storm(storm_tool& tool, const load_target& target, const std::vector<int>& rates, int seconds)
{
    summary_row row{tool.name(), target.kind->name};
    auto watch = tool.watch(target);
    std::this_thread::sleep_for(1s);
    row.idle_rss = resident_bytes(watch->tool_pid());
    std::printf("\n%s, %s storm, %d s per rate (idle RSS %.1f MB)\n", tool.name().c_str(), target.kind->name, seconds,
                static_cast<double>(row.idle_rss) / 1e6);
    std::printf("%8s %9s %8s %9s %9s %7s %8s %10s %10s %8s\n", "asked/s", "achieved", "sent", "ours", "all lines",
                "lost", "verdict", "tool us/ln", "sub us/ln", "RSS MB");
    for (int rate : rates) {
        const rate_result r = run_rate(*watch, target, rate, seconds);
        const double tool_us = micros_per_line(r.seen.tool_cpu, r.seen.all);
        const double reader_us = micros_per_line(r.seen.reader_cpu, r.seen.all);
        if (r.whole() && static_cast<int>(r.sent / static_cast<unsigned>(seconds)) >= row.sustained) {
            row.sustained = static_cast<int>(r.sent / static_cast<unsigned>(seconds));
            row.tool_us = tool_us;
            row.reader_us = reader_us;
        }
        row.peak_rss = std::max(row.peak_rss, r.peak_rss);
        std::printf("%8d %9.0f %8llu %9llu %9llu %7llu %8s %10.1f %10.1f %8.1f\n", rate,
                    static_cast<double>(r.sent) / seconds, r.sent, r.seen.ours, r.seen.all, r.seen.lost,
                    r.whole() ? "no loss" : "LOSS", tool_us, reader_us, static_cast<double>(r.peak_rss) / 1e6);
        std::fflush(stdout);
    }
    return row;
}

struct options {
    tool_choice tools;
    std::vector<const load_kind*> kinds;
    int seconds = 3;
    std::vector<int> rates;
};

bool parse(int argc, char** argv, options& opts)
{
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2)
        if (const std::string why = take_tool_option(argv[i], argv[i + 1], opts.tools); !why.empty()) {
            std::fprintf(stderr, "%s\n", why.c_str());
            return false;
        }
    const std::string kind = i < argc ? argv[i++] : "all";
    for (const load_kind& k : load_kinds)
        if (kind == "all" || kind == k.name)
            opts.kinds.push_back(&k);
    if (opts.kinds.empty())
        return false;
    if (i < argc)
        opts.seconds = std::max(1, std::atoi(argv[i++]));
    for (; i < argc; ++i)
        opts.rates.push_back(std::max(1, std::atoi(argv[i])));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    options opts;
    if (!parse(argc, argv, opts)) {
        std::fprintf(stderr, "usage: %s %s [open|exec|connect|all] [SECONDS_PER_RATE] [RATE...]\n", argv[0],
                     tool_options_usage);
        return 2;
    }
    const load_site site;
    if (!site.problem().empty()) {
        std::fprintf(stderr, "%s\n", site.problem().c_str());
        return 1;
    }

    std::vector<summary_row> summary;
    bool failed = false;
    const std::vector<std::string> absent = run_tools(
        opts.tools,
        [&](storm_tool& tool) {
            for (const load_kind* kind : opts.kinds)
                summary.push_back(storm(tool, site.target(*kind),
                                        opts.rates.empty() ? kind->default_rates : opts.rates, opts.seconds));
        },
        failed);

    std::printf("\nsummary (CPU per line and peak RSS at the highest rate reported whole)\n");
    std::printf("%-10s %-8s %14s %12s %12s %12s %12s\n", "tool", "kind", "no loss up to", "tool us/ln", "sub us/ln",
                "idle RSS MB", "peak RSS MB");
    for (const summary_row& row : summary)
        std::printf("%-10s %-8s %14d %12.1f %12.1f %12.1f %12.1f\n", row.tool.c_str(), row.kind.c_str(),
                    row.sustained, row.tool_us, row.reader_us, static_cast<double>(row.idle_rss) / 1e6,
                    static_cast<double>(row.peak_rss) / 1e6);
    for (const std::string& line : absent)
        std::printf("not measured: %s\n", line.c_str());
    return failed ? 1 : 0;
}
