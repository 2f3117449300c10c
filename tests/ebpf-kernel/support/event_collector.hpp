// Collects the records that a running loader hands to its sample callback,
// keeping only those of this test process's descendants.
#pragma once

#include "ebpf_types.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

namespace probe_test {

using event_predicate = std::function<bool(const ebpf_event&)>;

// The sample callback to hand to a loader.
int collect_sample(void* context, void* data, size_t size);

void clear_events();
std::vector<ebpf_event> events_matching(const event_predicate& match);
// Waits until at least `count` matching records arrived or the time is up.
std::vector<ebpf_event> wait_for_events(const event_predicate& match, size_t count = 1,
                                        std::chrono::milliseconds limit = std::chrono::seconds(10));
// Records that did not expand into an ebpf_event.
size_t malformed_samples();

}  // namespace probe_test
