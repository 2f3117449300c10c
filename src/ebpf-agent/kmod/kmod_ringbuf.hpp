#pragma once

// Channel to the security kernel module's ring buffer behind /dev/Vardex.
// Only one thread attaches, polls and detaches.

#include <cstdint>

namespace vardex::agent::kmod {

// Receives one committed record's payload in place, with the context given to the poll;
// a negative result ends the pass.
typedef int (*kmod_record_handler)(void* context, const void* payload, std::uint32_t length);

// Opens the device and maps its buffer: 0, -1 when the device cannot be opened,
// or the error number of a refused mapping.
int kmod_ringbuf_attach();

// Waits (bounded) for the device to be readable and consumes every committed record.
// Returns 0 (also when the wait elapsed, so the caller can look at its stop flag),
// the first negative handler result, a negative error number for a corrupt record,
// or -1 when the wait fails.
int kmod_ringbuf_poll(kmod_record_handler handler, void* context);

// Releases the channel; does nothing when not attached.
void kmod_ringbuf_detach();

} // namespace vardex::agent::kmod
