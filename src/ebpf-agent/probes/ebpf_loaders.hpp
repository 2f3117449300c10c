// Loader threads of the four eBPF objects: each opens its embedded object,
// loads and attaches what the running kernel supports, and polls its ring
// buffer, handing every record to the sample callback.
#pragma once

#include <bpf/libbpf.h>

#include <cstdint>

// Thread bodies. ring_bytes sizes the object's ring buffer; probe groups whose
// bit is clear in start_mask are detached after attaching. 0 on success, a
// positive error number otherwise.
int run_process_probes(ring_buffer_sample_fn sample_cb, int32_t ring_bytes, int32_t start_mask);
int run_program_probes(ring_buffer_sample_fn sample_cb, int32_t ring_bytes, int32_t start_mask);
int run_file_probes(ring_buffer_sample_fn sample_cb, int32_t ring_bytes, int32_t start_mask);
int run_net_probes(ring_buffer_sample_fn sample_cb, int32_t ring_bytes, int32_t start_mask);

// Called on a loader's thread after each poll that handed records to the sample
// callback, and once when its polling ends: the end of a batch of that ring's records.
// Null (the default) calls nothing. Set before the loaders start.
void set_ring_poll_end(void (*poll_end)());

// Ask the matching loader to stop; its poll loop ends within about a second.
void stop_process_probes();
void stop_program_probes();
void stop_file_probes();
void stop_net_probes();
