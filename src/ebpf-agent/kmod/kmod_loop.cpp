/*
 * Polls the module's ring buffer until `stop` is set or a poll returns nonzero, handing the
 * publisher to the record handler as its context.
 */
#include "ebpf-agent/kmod/kmod_loop.hpp"

#include "ebpf-agent/kmod/kmod_record.hpp"
#include "ebpf-agent/kmod/kmod_ringbuf.hpp"

#include <cstdio>

namespace vardex::agent::kmod {

int run_kmod_loop(const std::atomic<bool>& stop, const kmod_publisher& publish)
{
    while (!stop.load()) {
        // The context is passed as a non-const pointer; the handler casts it back to const.
        const int result = kmod_ringbuf_poll(handle_kmod_record, const_cast<kmod_publisher*>(&publish));
        if (result != 0) {
            std::fprintf(stderr, "Vardex_ringbuf_poll failed, r:%d\n", result);
            return result;
        }
    }
    return 0;
}

} // namespace vardex::agent::kmod
