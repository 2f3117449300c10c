#pragma once

#include "ebpf-agent/probes/kernel_adaptation.hpp"

#include <bpf/libbpf.h>

#include <span>

namespace vardex::agent::probes {

// Sets the probe-program gauges of one group once its object is loaded: each program that is
// nobody's alternative counts as served by itself (primary), by an alternative, or not loaded.
void record_probe_states(const bpf_object* object, const char* group,
                         std::span<const program_alternatives> alternatives);

}  // namespace vardex::agent::probes
