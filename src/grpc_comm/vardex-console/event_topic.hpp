#pragma once

#include <cstdint>
#include <string_view>

namespace data_comm::console {

// The event type bit (see ebpf_types.h) under which the agent publishes events named `name`;
// 0 for a name it does not publish. Lines carry no topic, so the name is all there is.
uint32_t topic_of_event(std::string_view name);

} // namespace data_comm::console
