#pragma once

#include <functional>
#include <string>

namespace vardex::agent {

// Where published lines go: the agent's pub/sub client (topic, message).
using event_line_sink = std::function<void(int topic, const std::string& line)>;

// Installs the sink; an empty function drops every line. Takes the publish lock.
void set_event_line_sink(event_line_sink sink);

// Publishes `line` under topic `type`, one publication at a time. Lines with no topic
// bit in the low 28 bits, and empty lines, are not published.
void publish_event_line(int type, const std::string& line);

} // namespace vardex::agent
