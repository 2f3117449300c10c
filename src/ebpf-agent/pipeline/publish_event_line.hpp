#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vardex::agent {

// Where published lines go: the agent's pub/sub client (topic, message).
using event_line_sink = std::function<void(int topic, const std::string& line)>;

// Lines of one ring in record order, each with its topic.
using event_line_batch = std::vector<std::pair<std::int32_t, std::string>>;
// Takes a whole batch in one hand-off; it may move the texts out.
using event_batch_sink = std::function<void(event_line_batch& lines)>;

// Installs the sink; an empty function drops every line. Takes the publish lock.
void set_event_line_sink(event_line_sink sink);
// Installs the sink for batches; without one, batches go line by line to the line sink.
void set_event_batch_sink(event_batch_sink sink);

// True when a line of this topic and text is published at all: a topic bit in the low
// 28 bits and a non-empty text.
bool publishable(int type, const std::string& line);

// Publishes `line` under topic `type`, one publication at a time, when publishable.
void publish_event_line(int type, const std::string& line);

// Publishes publishable lines in their order, in one hand-off when a batch sink is installed.
void publish_event_lines(event_line_batch& lines);

} // namespace vardex::agent
