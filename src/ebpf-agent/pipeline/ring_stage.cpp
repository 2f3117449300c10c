/*
 * Turns each raw ring record into alert checks and, when its topic is subscribed, a rendered line.
 * Records pass through take one at a time: expansion, alert checks, the topic gate, then
 * rendering. Finished lines gather in lines_ until end_poll hands them over, so a poll that ends
 * without end_poll would leave them waiting. Expansion failures and unsubscribed records are
 * counted on the pipeline, which must outlive the stage.
 */
#include "ebpf-agent/pipeline/ring_stage.hpp"

#include "ebpf-agent/alerts/alert_checks.hpp"
#include "ebpf-agent/enrich/line_tail.hpp"
#include "ebpf-agent/pipeline/event_pipeline.hpp"
#include "ebpf-agent/pipeline/subscribed_topics.hpp"
#include "ebpf-agent/render/render_line.hpp"
#include "libs/logger.hpp"

#include <exception>
#include <utility>

namespace vardex::agent::pipeline {

using alerts::run_alert_checks;
using enrich::tail_deferral;
using render::note_without_line;
using render::render_line;

ring_stage::ring_stage(event_pipeline& pipeline)
    : pipeline_(pipeline),
      publish_alert_([&pipeline](std::int32_t topic, libs::event_line line) { pipeline.publish(topic, std::move(line)); }),
      publisher_(pipeline)
{
}

void ring_stage::take(const void* data, std::size_t size)
{
    const ebpf_event* event = expander_.expand(data, size);
    if (event == nullptr) {
        pipeline_.malformed_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Called from C: nothing may unwind through libbpf.
    try {
        // One clock reading serves both the checks and the line, so they agree on the time.
        const std::time_t now = pipeline_.clock_();
        // Runs ahead of the topic gate, so alerts do not depend on anyone subscribing to the
        // event's own topic.
        run_alert_checks(*event, now, publish_alert_);
        if (alerts::is_stdio_socket(*event))
            return;
        if (!topic_subscribed(event->type)) {
            pipeline_.unsubscribed_.fetch_add(1, std::memory_order_relaxed);
            note_without_line(*event);
            return;
        }
        tail_deferral deferral;
        libs::event_line line = render_line(*event, now);
        if (publishable(event->type, line.text))
            lines_.push_back({event->type, std::move(line), deferral.take()});
    } catch (const std::exception& error) {
        // A failure costs this record its line; checks that already ran are not undone.
        VARDEX_LOG(vardex::libs::ERROR, "Event of type " << event->type << " dropped: " << error.what());
    }
}

void ring_stage::records_lost(std::int32_t topic, std::uint64_t count)
{
    pipeline_.announce_loss(topic, count);
}

} // namespace vardex::agent::pipeline
