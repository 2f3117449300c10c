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

#include "process_stats.hpp"
#include "storm_generator.hpp"
#include "storm_tool.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct rate_result {
    unsigned long long sent = 0;
    storm_totals seen;
    std::uint64_t peak_rss = 0;
    bool whole() const { return seen.lost == 0 && seen.ours >= sent; }
};

storm_totals difference(const storm_totals& after, const storm_totals& before)
{
    return {after.ours - before.ours, after.all - before.all, after.lost - before.lost,
            after.tool_cpu - before.tool_cpu, after.reader_cpu - before.reader_cpu};
}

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
    std::vector<std::array<std::string, 3>> agents; // label, agent, subscriber
    bool agent = true;
    bool auditd = true;
    bool bpftrace = true;
    std::vector<const load_kind*> kinds;
    int seconds = 3;
    std::vector<int> rates;
};

bool parse(int argc, char** argv, options& opts)
{
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        const std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--agent") {
            const auto equals = value.find('='), comma = value.find(',');
            if (equals == std::string::npos)
                return false;
            const std::string agent = value.substr(equals + 1, comma == std::string::npos ? comma : comma - equals - 1);
            const std::string sub = comma == std::string::npos
                                        ? (std::filesystem::path(agent).parent_path() / "vardex-sub").string()
                                        : value.substr(comma + 1);
            opts.agents.push_back({value.substr(0, equals), agent, sub});
        } else if (flag == "--without" && (value == "agent" || value == "auditd" || value == "bpftrace")) {
            (value == "agent" ? opts.agent : value == "auditd" ? opts.auditd : opts.bpftrace) = false;
        } else {
            return false;
        }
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
    if (!opts.agent)
        opts.agents.clear();
    else if (opts.agents.empty())
        opts.agents.push_back({"agent", VARDEX_EBPF_PROGRAM, VARDEX_SUB_PROGRAM});
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    options opts;
    if (!parse(argc, argv, opts)) {
        std::fprintf(stderr,
                     "usage: %s [--agent LABEL=\"AGENT [OPTION...]\"[,SUB]]... [--without agent|auditd|bpftrace]... "
                     "[open|exec|connect|all] [SECONDS_PER_RATE] [RATE...]\n",
                     argv[0]);
        return 2;
    }
    char pattern[] = "/tmp/vardex-storm-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    loopback_listener listener;
    if (!listener.ok()) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }

    std::vector<summary_row> summary;
    std::vector<std::string> absent;
    int status = 0;
    const auto run_tool = [&](storm_tool& tool) {
        if (const std::string why = tool.unavailable(); !why.empty()) {
            std::printf("\n%s: NOT MEASURED: %s\n", tool.name().c_str(), why.c_str());
            absent.push_back(tool.name() + ": " + why);
            if (tool.name() != "auditd" && tool.name() != "bpftrace")
                status = 1;
            return;
        }
        for (const load_kind* kind : opts.kinds) {
            load_target target{kind, "vardex-bench-" + std::to_string(getpid()), pattern, listener.address()};
            summary.push_back(storm(tool, target, opts.rates.empty() ? kind->default_rates : opts.rates, opts.seconds));
        }
    };
    for (const auto& [label, agent, sub] : opts.agents) {
        auto tool = make_agent_tool(label, agent, sub);
        run_tool(*tool);
    }
    if (opts.auditd)
        run_tool(*make_auditd_tool());
    if (opts.bpftrace)
        run_tool(*make_bpftrace_tool());

    std::printf("\nsummary (CPU per line and peak RSS at the highest rate reported whole)\n");
    std::printf("%-10s %-8s %14s %12s %12s %12s %12s\n", "tool", "kind", "no loss up to", "tool us/ln", "sub us/ln",
                "idle RSS MB", "peak RSS MB");
    for (const summary_row& row : summary)
        std::printf("%-10s %-8s %14d %12.1f %12.1f %12.1f %12.1f\n", row.tool.c_str(), row.kind.c_str(),
                    row.sustained, row.tool_us, row.reader_us, static_cast<double>(row.idle_rss) / 1e6,
                    static_cast<double>(row.peak_rss) / 1e6);
    for (const std::string& line : absent)
        std::printf("not measured: %s\n", line.c_str());
    std::filesystem::remove_all(pattern);
    return status;
}
