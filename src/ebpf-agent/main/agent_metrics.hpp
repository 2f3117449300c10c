// The agent's health metrics; what other parts keep is read at each scrape.
#pragma once

#include "ebpf-agent/pipeline/event_pipeline.hpp"

#include <string>

namespace vardex::agent {

// Registers the subscription metrics of the publish/subscribe service and the pipeline's
// drop counts, and serves every metric
// on `address` (ADDR:PORT). Throws std::runtime_error when it cannot listen there.
void serve_agent_metrics(const std::string& address, const pipeline::event_pipeline& pipeline);

// Counts one published line under each event type its topic bits name.
void count_published_line(int topic);

} // namespace vardex::agent
