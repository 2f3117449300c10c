#pragma once

#include <string_view>
#include <utility>
#include <vector>

namespace data_comm {

using event_field = std::pair<std::string_view, std::string_view>; // label, value

// Splits a published event line into its label and value pairs, following the field order of
// each kind of event line, so values that hold spaces (argument lists, paths) stay whole.
// Empty when the line is no event line (kernel-module messages, announcements).
std::vector<event_field> split_event_line(std::string_view line);

} // namespace data_comm
