// vardex-sub's work for one received exec line: the message parsed (with its fields, as the
// JSON and compact modes take it, and text only, as plain lines take it) and the line made
// safe for a terminal.
#include "grpc_comm/vardex-sub/terminal_text.hpp"

#include "comm_api.pb.h"
#include "libs/event_line.hpp"
#include "grpc_comm/event_fields.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// An exec line of the storm's size: a short command and an environment of 1.5 KB.
vardex::libs::event_line exec_line(const std::string& extra)
{
    vardex::libs::event_line line;
    vardex::libs::line_builder fields(line);
    fields.field("status", "succeed");
    fields.field("timestamp", "20261218.12:00:00");
    fields.field("event_name", "execve_cmd");
    fields.field("exe", "/work/build/bench/bench_agent_event_storm");
    for (const char* label : {"pid", "tgid", "pgid", "uid", "gid"})
        fields.field(label, std::uint64_t{123456});
    fields.field("comm", "bench_agent_eve");
    fields.field("filename", "/work/build/bench/exec_nop");
    fields.field("argv", "/work/build/bench/exec_nop vardex-storm-1234" + extra);
    std::string envp = "HOME=/root";
    while (envp.size() < 1500)
        envp += " VARIABLE_" + std::to_string(envp.size()) + "=some/value";
    fields.field("envp", envp);
    return line;
}

std::string wire_of(const vardex::libs::event_line& line, bool with_fields)
{
    data_comm::Message message;
    message.set_text(line.text);
    if (with_fields)
        data_comm::add_fields(*message.mutable_fields(), line);
    message.set_seq(1);
    return message.SerializeAsString();
}

void received_line(benchmark::State& state, bool with_fields, const std::string& extra)
{
    const std::string wire = wire_of(exec_line(extra), with_fields);
    data_comm::Message message;
    std::string scratch;
    for (auto _ : state) {
        message.ParseFromString(wire);
        benchmark::DoNotOptimize(data_comm::terminal_view(message.text(), scratch));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["message_bytes"] = static_cast<double>(wire.size());
}

BENCHMARK_CAPTURE(received_line, with_fields, true, "");
BENCHMARK_CAPTURE(received_line, text_only, false, "");
// A line that is not plain ASCII is copied while it is made safe.
BENCHMARK_CAPTURE(received_line, text_only_utf8, false, " caf\xc3\xa9");

} // namespace

BENCHMARK_MAIN();
