// The four probe objects of the agent; it starts them in the order process, file, program, net.
#pragma once

#include "ebpf-agent/probes/probe_object.hpp"

namespace vardex::agent::probes {

extern const probe_object process_probes;
extern const probe_object program_probes;
extern const probe_object file_probes;
extern const probe_object net_probes;

} // namespace vardex::agent::probes
