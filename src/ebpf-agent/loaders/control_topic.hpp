// The subscriber interface of the agent's own pub/sub service, as the topic
// monitor uses it. The interface is bound weakly: a build without the
// subscriber library behaves like a service that refuses the subscription.
#pragma once

#include <cstdint>

void* control_subscribe();
void control_read(void* reader, char* buffer, int32_t length);
void control_unsubscribe(void* reader);
