// What stands in for each fentry/fexit program of an object on kernels
// without BPF trampolines.
#pragma once

#include "ebpf-agent/probes/kernel_adaptation.hpp"

#include <span>

namespace vardex::agent::probes {

std::span<const program_alternatives> process_object_alternatives();
std::span<const program_alternatives> program_object_alternatives();
std::span<const program_alternatives> file_object_alternatives();
std::span<const program_alternatives> net_object_alternatives();

}  // namespace vardex::agent::probes
