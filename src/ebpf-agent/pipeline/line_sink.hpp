#pragma once

#include "libs/event_line.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vardex::agent::pipeline {

// Lines in record order, each with its topic.
using event_line_batch = std::vector<std::pair<std::int32_t, libs::event_line>>;

// Where published lines leave the agent (its pub/sub client, or a test's collector). It
// takes a whole batch in one hand-off and may move the lines out.
using event_batch_sink = std::function<void(event_line_batch& lines)>;

// Where the news of records lost before they became lines goes: `count` of `topic`.
using loss_sink = std::function<void(std::int32_t topic, std::uint64_t count)>;

} // namespace vardex::agent::pipeline
