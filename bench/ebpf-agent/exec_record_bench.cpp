// The agent's work for one exec record, without the hand-offs between threads: the ring record
// expanded, its line rendered (escaping included), and the message a subscriber gets made and
// serialized, with the fields beside the text and without them (a text-only subscriber).
// Lists as the exec storm makes them (a short command, this shell's environment) and full.
#include "ebpf-agent/pipeline/compact_record.hpp"
#include "ebpf-agent/pipeline/record_expander.hpp"
#include "ebpf-agent/render/render_line.hpp"
#include "grpc_comm/event_fields.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

using vardex::agent::pipeline::compact_record;
using vardex::agent::pipeline::record_expander;
using vardex::agent::render::render_line;

// A list as the kernel lays it out: each string with its NUL, cut at the field's width.
std::string raw_list(const std::vector<std::string>& strings)
{
    std::string raw;
    for (const std::string& s : strings) {
        raw += s;
        raw += '\0';
    }
    raw.resize(std::min<std::size_t>(raw.size(), MAX_TEXT_SIZE));
    return raw;
}

std::vector<std::string> environment()
{
    std::vector<std::string> strings;
    for (char** e = environ; *e != nullptr; ++e)
        strings.emplace_back(*e);
    return strings;
}

std::vector<std::string> filled(const std::string& first)
{
    std::vector<std::string> strings{first};
    for (std::size_t size = first.size(); size < MAX_TEXT_SIZE; size += 24)
        strings.push_back("VARIABLE_" + std::to_string(size) + "=some/value");
    return strings;
}

void append_entry(std::vector<char>& record, std::uint16_t field, const std::string& bytes)
{
    const vardex_text_head head{field, static_cast<std::uint16_t>(bytes.size())};
    const auto* head_bytes = reinterpret_cast<const char*>(&head);
    record.insert(record.end(), head_bytes, head_bytes + sizeof head);
    record.insert(record.end(), bytes.begin(), bytes.end());
}

// The ring record of an execve_cmd with these lists.
std::vector<char> exec_record(const std::string& argv, const std::string& envp)
{
    auto event = std::make_unique<ebpf_event>();
    std::memset(event.get(), 0, sizeof *event);
    event->type = EXECCMD;
    std::strcpy(event->event_name, EVENT_EXECVE_CMD);
    event->pid = event->tgid = event->pgid = static_cast<std::uint32_t>(::getpid());
    std::strcpy(event->comm, "bench_agent_eve");
    std::strcpy(event->pcomm, "bash");
    std::strcpy(event->exe, "/work/build/bench/bench_agent_event_storm");
    std::strcpy(event->nodename, "bench-host");
    std::strcpy(event->process_info.filename, "/work/build/bench/exec_nop");
    event->pns = event->root_pns = 4026531836u;
    std::vector<char> record = compact_record(*event);
    append_entry(record, VARDEX_TEXT_ARGV, argv);
    append_entry(record, VARDEX_TEXT_ENVP, envp);
    return record;
}

struct lists {
    std::string argv;
    std::string envp;
};

lists storm_lists() { return {raw_list({"/work/build/bench/exec_nop", "vardex-storm-1234"}), raw_list(environment())}; }
lists full_lists() { return {raw_list(filled("/usr/bin/gcc")), raw_list(filled("HOME=/root"))}; }

void per_record(benchmark::State& state, const lists& l, const char* what)
{
    const std::vector<char> record = exec_record(l.argv, l.envp);
    record_expander expander;
    data_comm::Message message;
    std::string wire;
    const bool render = std::strcmp(what, "expand") != 0;
    const bool with_fields = std::strcmp(what, "with_fields") == 0;
    const bool serialize = with_fields || std::strcmp(what, "text_only") == 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const ebpf_event* event = expander.expand(record.data(), record.size());
        if (!render) {
            benchmark::DoNotOptimize(event);
            continue;
        }
        const vardex::libs::event_line line = render_line(*event, std::time(nullptr));
        if (serialize) {
            message.Clear();
            message.set_text(line.text);
            if (with_fields)
                data_comm::add_fields(*message.mutable_fields(), line);
            message.SerializeToString(&wire);
            bytes = wire.size();
        }
        benchmark::DoNotOptimize(line);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["record_bytes"] = static_cast<double>(record.size());
    state.counters["message_bytes"] = static_cast<double>(bytes);
}

// expand: the ring record into the event; line: and its line; with_fields / text_only: and the
// subscriber's message, serialized.
BENCHMARK_CAPTURE(per_record, storm_expand, storm_lists(), "expand");
BENCHMARK_CAPTURE(per_record, storm_line, storm_lists(), "line");
BENCHMARK_CAPTURE(per_record, storm_with_fields, storm_lists(), "with_fields");
BENCHMARK_CAPTURE(per_record, storm_text_only, storm_lists(), "text_only");
BENCHMARK_CAPTURE(per_record, full_expand, full_lists(), "expand");
BENCHMARK_CAPTURE(per_record, full_line, full_lists(), "line");
BENCHMARK_CAPTURE(per_record, full_with_fields, full_lists(), "with_fields");
BENCHMARK_CAPTURE(per_record, full_text_only, full_lists(), "text_only");

} // namespace

BENCHMARK_MAIN();
