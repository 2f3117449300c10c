#include "ebpf-agent/enrich/line_tail.hpp"

#include "ebpf-agent/enrich/enrichment_queues.hpp"

namespace vardex::agent::enrich {

namespace {

thread_local tail_deferral* active_deferral = nullptr;

} // namespace

void pending_tail::finish(std::string text)
{
    {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
        done_ = true;
    }
    done_changed_.notify_all();
}

std::string pending_tail::take()
{
    std::unique_lock lock(mutex_);
    done_changed_.wait(lock, [this] { return done_; });
    return std::move(text_);
}

tail_deferral::tail_deferral()
{
    active_deferral = this;
}

tail_deferral::~tail_deferral()
{
    active_deferral = nullptr;
}

std::string line_tail(tail_reader read)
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
    if (!queued)
        tail->finish({});
    active_deferral->tail_ = std::move(tail);
    return {};
}

} // namespace vardex::agent::enrich
