// The lines a loader prints that are built from its object's label.
#pragma once

#include "ebpf-agent/probes/probe_object.hpp"

#include <string>

namespace vardex::agent::probes {

// "StartProcessBPFProg\n"
std::string started_line(const probe_object& object);
// "Process Received message: <mask>\n"
std::string received_line(const probe_object& object, int mask);
// "process update map ok\n"
std::string map_updated_line(const probe_object& object);

} // namespace vardex::agent::probes
