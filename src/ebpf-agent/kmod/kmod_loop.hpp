#pragma once

#include "ebpf-agent/kmod/kmod_record.hpp"

#include <atomic>

namespace vardex::agent::kmod {

// Relays the module's records to `publish` until `stop` is set (noticed within a bounded wait)
// or a poll fails. Returns 0 after a stop, otherwise the failing poll's code,
// which it also reports on standard error.
int run_kmod_loop(const std::atomic<bool>& stop, const kmod_publisher& publish);

} // namespace vardex::agent::kmod
