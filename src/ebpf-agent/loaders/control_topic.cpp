/*
 * Forwards to the subscriber library where its weak symbols resolve; without them subscribing
 * yields null, a read leaves an empty string and unsubscribing does nothing.
 */
#include "control_topic.hpp"

#include "vardex_sub.h"

extern "C" {
__attribute__((weak)) void* SecMsgSub(unsigned int topic);
__attribute__((weak)) void SecMsgReadFrom(void* handle, char* buffer, int32_t length);
__attribute__((weak)) void SecMsgUnSub(void* handle);
}

void* control_subscribe() {
  return SecMsgSub != nullptr ? SecMsgSub(0) : nullptr;
}

void control_read(void* reader, char* buffer, int32_t length) {
  buffer[0] = '\0';
  if (SecMsgReadFrom != nullptr) SecMsgReadFrom(reader, buffer, length);
}

void control_unsubscribe(void* reader) {
  if (SecMsgUnSub != nullptr) SecMsgUnSub(reader);
}
