// The run of one probe object: open, size the ring, tell the object our pid,
// adapt to the kernel, load, attach, start the topic monitor, poll until
// stopped, clean up on every path.
#pragma once

#include "ebpf-agent/probes/probe_object.hpp"
#include "ebpf-agent/probes/ring_consumer.hpp"

#include <cstdint>

namespace vardex::agent::probes {

// Thread body: hands every record of the object's ring to `consumer` until
// stop_probes. ring_bytes sizes the ring buffer. 0 on success, a positive
// error number otherwise.
int run_probes(const probe_object& object, const ring_consumer& consumer, int32_t ring_bytes);

// Asks the object's run to stop; its poll loop ends within about a second.
void stop_probes(const probe_object& object);

} // namespace vardex::agent::probes
