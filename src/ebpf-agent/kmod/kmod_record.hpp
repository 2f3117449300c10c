#pragma once

// Turns a kernel-module record (int32 topic, NUL-terminated text) into a publication.

#include <cstdint>
#include <functional>
#include <string>

namespace vardex::agent::kmod {

using kmod_publisher = std::function<void(std::int32_t topic, const std::string& text)>;

// Record handler for kmod_ringbuf_poll, whose context is the kmod_publisher to publish
// through (null, or an empty one, drops the records): -22 for a missing payload or one of 4 bytes
// or less; otherwise 0, publishing the text unless its topic has none of the low 28
// bits or the text is empty.
int handle_kmod_record(void* publisher, const void* payload, std::uint32_t length);

} // namespace vardex::agent::kmod
