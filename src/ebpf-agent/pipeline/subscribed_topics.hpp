#pragma once

namespace vardex::agent {

// The union of subscribed topics that the pub/sub server announced last; every
// topic until the first announcement, as the probes' topic maps start.
void set_subscribed_topics(int mask);
bool topic_subscribed(int type);

} // namespace vardex::agent
