#include "ebpf-agent/probes/probe_state_metrics.hpp"

#include "metrics/metrics.hpp"

#include <algorithm>
#include <cstring>

namespace vardex::agent::probes {

namespace {

bool named(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

bool is_alternative(std::span<const program_alternatives> alternatives, const char* name) {
  return std::any_of(alternatives.begin(), alternatives.end(), [&](const program_alternatives& entry) {
    return std::any_of(entry.alternatives.begin(), entry.alternatives.end(), [&](const auto& set) {
      return std::any_of(set.begin(), set.end(), [&](const char* program) { return named(program, name); });
    });
  });
}

// A name the object does not contain counts as not loading.
bool loads(const bpf_object* object, const char* name) {
  const bpf_program* program = bpf_object__find_program_by_name(object, name);
  return program != nullptr && bpf_program__autoload(program);
}

bool served_by_alternative(const bpf_object* object, std::span<const program_alternatives> alternatives,
                           const char* primary) {
  for (const program_alternatives& entry : alternatives) {
    if (!named(entry.primary, primary)) continue;
    // One loading program in one set is enough: with the set {A, B}, B alone makes the primary
    // count as served.
    for (const auto& set : entry.alternatives)
      if (std::any_of(set.begin(), set.end(), [&](const char* program) { return loads(object, program); }))
        return true;
  }
  return false;
}

}  // namespace

void record_probe_states(const bpf_object* object, const char* group,
                         std::span<const program_alternatives> alternatives) {
  double primary = 0, alternative = 0, not_loaded = 0;
  bpf_program* program;
  bpf_object__for_each_program(program, object) {
    const char* name = bpf_program__name(program);
    if (is_alternative(alternatives, name)) continue;
    if (bpf_program__autoload(program))
      ++primary;
    else if (served_by_alternative(object, alternatives, name))
      ++alternative;
    else
      ++not_loaded;
  }
  // All three states are set, zeros included, so no gauge keeps a value from an earlier run of the
  // group.
  const auto set = [group](const char* state, double count) {
    vardex::metrics::gauge("vardex_probe_programs", "Probe programs by how this kernel serves them, per group",
                           {{"group", group}, {"state", state}})
        .Set(count);
  };
  set("primary", primary);
  set("alternative", alternative);
  set("not_loaded", not_loaded);
}

}  // namespace vardex::agent::probes
