// Cost of the text edits behind getInterventionConfig / setInterventionConfig
// and the block-time field on configurations of growing size.
#include "block_time_text.hpp"
#include "intervention_text.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Builds one intervention section with `actions` blocks named from action0 upward, so the text
// grows linearly and a block can be addressed by name.
std::string configuration(int actions)
{
    std::string text = "intervention {\n    log_path = \"/var/log/vardex/intervention.log\"\n";
    for (int i = 0; i < actions; ++i) {
        text += "    action \"action" + std::to_string(i) + "\" {\n";
        // The same key commented out ahead of the real line, so the input also holds a command
        // that is not in force.
        text += "        # command = \"/usr/sbin/old\"\n";
        text += "        command = \"/etc/vardex/interventions/a" + std::to_string(i) + ".sh\"\n";
        text += "        regex = \"^[0-9.]+$\"\n        whitelist = \"127.0.0.1\" \"10.0.0.1\"\n    }\n";
    }
    return text + "}\n";
}

void read_last_action_field(benchmark::State& state)
{
    const int actions = static_cast<int>(state.range(0));
    const std::string text = configuration(actions);
    // Numbering starts at 0: with 1000 actions the target is action999, behind the 999 other
    // blocks.
    const std::string action = "action" + std::to_string(actions - 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(vardex::desktop::read_field_value(text, action, "whitelist"));
    // Counts the whole text for each iteration, which makes the sizes comparable as bytes per
    // second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(read_last_action_field)->Arg(1)->Arg(100)->Arg(1000);

void replace_last_action_field(benchmark::State& state)
{
    const int actions = static_cast<int>(state.range(0));
    const std::string text = configuration(actions);
    const std::string action = "action" + std::to_string(actions - 1);
    // The text is const, so each iteration edits the same original and replacements do not pile
    // up.
    for (auto _ : state)
        benchmark::DoNotOptimize(vardex::desktop::replace_field_value(text, action, "whitelist", "1.2.3.4 5.6.7.8"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(replace_last_action_field)->Arg(1)->Arg(100)->Arg(1000);

void rewrite_block_time(benchmark::State& state)
{
    // One TIMEOUT line among lines of other kinds. The size is fixed, so only time per call is
    // reported.
    const std::string text = "# blocking\nIPSET=vardex_block\nTIMEOUT=\"timeout 300s\"\nLOG=1\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(vardex::desktop::set_timeout_lines(text, "600s"));
}
BENCHMARK(rewrite_block_time);

} // namespace

BENCHMARK_MAIN();
