/*
 * Runs the slow read that ends a line either inline or on the attribute worker. A live
 * tail_deferral is found through a thread-local pointer; line_tail then posts the read and leaves
 * in that scope a pending_tail shared with the worker.
 */
#include "ebpf-agent/enrich/line_tail.hpp"

#include "ebpf-agent/enrich/enrichment_queues.hpp"

namespace vardex::agent::enrich {

namespace {

thread_local tail_deferral* active_deferral = nullptr;

} // namespace

void pending_tail::finish(libs::event_line fields)
{
    {
        std::lock_guard lock(mutex_);
        fields_ = std::move(fields);
        done_ = true;
    }
    done_changed_.notify_all();
}

libs::event_line pending_tail::take()
{
    std::unique_lock lock(mutex_);
    done_changed_.wait(lock, [this] { return done_; });
    return std::move(fields_);
}

tail_deferral::tail_deferral()
{
    active_deferral = this;
}

tail_deferral::~tail_deferral()
{
    // Scopes on one thread must not nest: ending the inner one would also switch off the outer.
    active_deferral = nullptr;
}

libs::event_line line_tail(tail_reader read)
{
    if (active_deferral == nullptr)
        return read();
    auto tail = std::make_shared<pending_tail>();
    const bool queued = attribute_read_queue().try_post([tail, read = std::move(read)] {
        // The line must go out even when the read fails.
        try {
            tail->finish(read());
        } catch (...) {
            tail->finish({});
            throw;
        }
    });
    // A refused job never runs, so without this take() would wait forever.
    if (!queued)
        tail->finish({});
    active_deferral->tail_ = std::move(tail);
    return {};
}

} // namespace vardex::agent::enrich
