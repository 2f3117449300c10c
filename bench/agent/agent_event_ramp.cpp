// The highest rate each tool reports whole, found by a ramp, and how long it takes to
// recover from a storm beyond that: the real vardex-ebpf (read by the real vardex-sub),
// auditd and a bpftrace script, with the storm benchmark's generator and tools. For each
// tool and kind the rate starts at the storm's lowest and doubles every step until the
// first loss or the generator's limit; then a storm at four times the rate that ended the
// ramp, then the lowest rate again until the tool has caught up (see recovery.hpp). One
// line per step goes to standard error, the summary to standard output. Run as root.
//   bench_agent_event_ramp [--agent LABEL="AGENT [OPTION...]"[,SUB]]... [--without agent|auditd|bpftrace]...
//                          [--step SECONDS] [--storm SECONDS] [open|exec|connect|all]

#include "load_site.hpp"
#include "ramp.hpp"
#include "recovery.hpp"
#include "tool_options.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int storm_factor = 4;

struct options {
    tool_choice tools;
    int step_seconds = 2;
    int storm_seconds = 3;
    std::vector<const load_kind*> kinds;
};

// Whole seconds from 1 to 60, or 0.
int seconds_from(const std::string& text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 1 && value <= 60 ? value : 0;
}

// "" when the command line is good, else what is wrong with it.
std::string parse(int argc, char** argv, options& opts)
{
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i += 2) {
        const std::string flag = argv[i];
        if (i + 1 == argc)
            return flag + " needs a value";
        const std::string value = argv[i + 1];
        if (flag == "--step" || flag == "--storm") {
            const int seconds = seconds_from(value);
            if (seconds == 0)
                return flag + " takes whole seconds from 1 to 60, not '" + value + "'";
            (flag == "--step" ? opts.step_seconds : opts.storm_seconds) = seconds;
        } else if (const std::string why = take_tool_option(flag, value, opts.tools); !why.empty()) {
            return why;
        }
    }
    const std::string kind = i < argc ? argv[i++] : "all";
    for (const load_kind& k : load_kinds)
        if (kind == "all" || kind == k.name)
            opts.kinds.push_back(&k);
    if (opts.kinds.empty())
        return "unknown kind '" + kind + "' (open, exec, connect or all)";
    if (i < argc)
        return std::string("unexpected argument '") + argv[i] + "'";
    return "";
}

// The first three fields of /proc/loadavg: the machine is shared, so figures go with its load.
std::string load_average()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

struct summary_row {
    std::string tool;
    std::string kind;
    ramp_result ramp;
    recovery_result recovery;
};

void print_summary(const options& opts, const std::vector<summary_row>& rows, const std::string& load_at_start)
{
    std::printf("\nload average %s at the start, %s at the end\n", load_at_start.c_str(), load_average().c_str());
    std::printf("%-19s %-52s | %s\n", "", "ramp", "storm, then the lowest rate");
    std::printf("%-10s %-8s %14s %9s  %-16s %10s | %12s %10s %8s %10s %7s\n", "tool", "kind", "no loss up to", "asked",
                "ramp ended by", "at", "storm made", "lost", "backlog", "recovered", "unseen");
    bool within_capacity = false;
    for (const summary_row& row : rows) {
        const ramp_result& r = row.ramp;
        const recovery_result& c = row.recovery;
        // A storm that lost nothing was no storm beyond the tool's capacity.
        const bool lossless = c.lost == 0 && c.never_reported <= 0;
        within_capacity = within_capacity || lossless;
        char recovered[32];
        if (c.seconds >= 0)
            std::snprintf(recovered, sizeof recovered, "%.1f s%s", c.seconds, lossless ? "*" : "");
        else
            std::snprintf(recovered, sizeof recovered, "> %.0f s", recovery_limit_seconds);
        std::printf("%-10s %-8s %12.0f/s %7d/s  %-16s %8.0f/s | %10.0f/s %10llu %8lld %10s %7lld\n", row.tool.c_str(),
                    row.kind.c_str(), r.last_whole.achieved, r.last_whole.asked,
                    r.end == ramp_end::loss ? "loss" : "generator limit", r.last.achieved, c.storm_achieved, c.lost,
                    c.backlog_at_drop, recovered, c.never_reported);
    }
    std::printf(
        "\nramp: the rate asked doubled every %d s from the lowest; it ends at the first loss (an event made and not "
        "reported, or the tool's lost counter rising) or at the generator's limit (less than %.0f %% of the rate asked "
        "made, no loss of the tool's); rates are those made, per second.\n"
        "recovery: a %d s storm asking %d times the rate that ended the ramp, then the lowest rate again with the "
        "tool's totals sampled every 0.1 s. lost: counted by the tool from the storm on. backlog: made - reported - "
        "counted lost at the drop to the lowest rate. recovered: from the drop to the first sample after which the "
        "lost counter stays still and the backlog within 0.1 s worth of lowest-rate events, held for %.0f s: "
        "everything made earlier has been reported or counted lost and new events are reported as they come. "
        "unseen: the backlog once the load has ended and the tool is still, events neither reported nor counted "
        "lost (below zero when the tool's counter also counts other processes' events).\n",
        opts.step_seconds, generator_reach * 100, opts.storm_seconds, storm_factor, recovery_confirm_seconds);
    if (within_capacity)
        std::printf("*: the storm lost nothing, so it was within the tool's capacity: the time is only that of "
                    "draining what had queued.\n");
}

} // namespace

int main(int argc, char** argv)
{
    options opts;
    if (const std::string why = parse(argc, argv, opts); !why.empty()) {
        std::fprintf(stderr, "%s\nusage: %s %s [--step SECONDS] [--storm SECONDS] [open|exec|connect|all]\n",
                     why.c_str(), argv[0], tool_options_usage);
        return 2;
    }
    if (geteuid() != 0) {
        std::fprintf(stderr, "%s: run as root (it loads eBPF programs and audit rules)\n", argv[0]);
        return 2;
    }
    const std::string load_at_start = load_average();
    const load_site site;
    if (!site.problem().empty()) {
        std::fprintf(stderr, "%s\n", site.problem().c_str());
        return 1;
    }

    std::vector<summary_row> rows;
    bool failed = false;
    const std::vector<std::string> absent = run_tools(
        opts.tools,
        [&](storm_tool& tool) {
            for (const load_kind* kind : opts.kinds) {
                const load_target target = site.target(*kind);
                const int lowest = kind->default_rates.front();
                const auto watch = tool.watch(target);
                const ramp_result found = ramp(*watch, target, lowest, opts.step_seconds, tool.name());
                rows.push_back({tool.name(), kind->name, found,
                                recover(*watch, target, storm_factor * found.last.asked, opts.storm_seconds, lowest,
                                        tool.name())});
            }
        },
        failed);

    print_summary(opts, rows, load_at_start);
    for (const std::string& line : absent)
        std::printf("not measured: %s\n", line.c_str());
    return failed ? 1 : 0;
}
