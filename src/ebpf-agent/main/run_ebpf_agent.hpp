#pragma once

#include "ebpf-agent/pipeline/event_pipeline.hpp"

#include <cstdint>

namespace vardex::agent {

// Runs the process, file, program and network loaders, each ring through its own stage
// of `pipeline`, until SIGINT or SIGTERM reaches the calling thread; then stops them one
// by one and returns once all four threads have ended and their lines are published. Rethrows the newest failure a loader
// thread posted; throws errno_exception when the signal wait fails. On a throw the
// loader threads are left running.
void run_ebpf_agent(pipeline::event_pipeline& pipeline, std::uint32_t ring_bytes);

} // namespace vardex::agent
