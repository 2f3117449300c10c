// Who takes the records of a probe object's ring buffer.
#pragma once

#include <bpf/libbpf.h>

#include <cstdint>

namespace vardex::agent::probes {

// Who takes a ring's records.
struct ring_consumer {
    ring_buffer_sample_fn on_sample;               // libbpf's sample callback, called with `context`
    void* context = nullptr;                       // passed as libbpf's ring-buffer ctx
    void (*on_poll_end)(void* context) = nullptr;  // after each poll that delivered records, and once when polling
                                                   // ends; null: the consumer takes no batches (no gather pause)
    // `count` records of `topic` found the ring full, noticed within a second; null: nobody is told.
    void (*on_records_lost)(void* context, std::int32_t topic, std::uint64_t count) = nullptr;
};

} // namespace vardex::agent::probes
