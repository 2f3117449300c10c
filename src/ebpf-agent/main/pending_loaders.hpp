// Placeholders for the file and network loaders until they join the loader library.
#pragma once

#include <bpf/libbpf.h>

#include <cstdint>

int run_file_probes(ring_buffer_sample_fn sample_cb, int32_t ring_bytes, int32_t start_mask);
int run_network_probes(ring_buffer_sample_fn sample_cb, int32_t ring_bytes, int32_t start_mask);
void stop_file_probes();
void stop_network_probes();
