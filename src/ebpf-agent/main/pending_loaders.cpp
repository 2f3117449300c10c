#include "ebpf-agent/main/pending_loaders.hpp"

// Until the real loaders are linked, these threads end at once and silently.

int run_file_probes(ring_buffer_sample_fn, int32_t, int32_t) { return 0; }
int run_network_probes(ring_buffer_sample_fn, int32_t, int32_t) { return 0; }
void stop_file_probes() {}
void stop_network_probes() {}
