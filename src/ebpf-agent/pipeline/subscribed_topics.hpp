#pragma once

#include <string>

namespace vardex::agent::pipeline {

// The gate between the rings and the renderers.
// The union of subscribed topics that the pub/sub server announced last; every
// topic until the first announcement, as the probes' topic maps start.
void set_subscribed_topics(int mask);
bool topic_subscribed(int type);

// True when a line of this topic and text is published at all: a topic bit in the low
// 28 bits and a non-empty text.
bool publishable(int type, const std::string& line);

} // namespace vardex::agent::pipeline
