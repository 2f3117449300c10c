#pragma once

#include "grpc_comm/vardex-sub/event_fields.hpp"

#include <string>
#include <string_view>

namespace data_comm {

// `text` as a JSON string. Valid UTF-8 passes through, except the controls a terminal would act
// on (is_hidden_control), written as \uHHHH; a byte that is not part of valid UTF-8 is written as
// the code point of the same value, so any line gives valid JSON.
std::string json_string(std::string_view text);

// One JSON object for a received line: its fields, or {"line": text} when it is no event line.
std::string json_object(std::string_view line);

} // namespace data_comm
