#pragma once

#include "comm_api.pb.h"

#include <string>
#include <string_view>

namespace data_comm {

// `text` as a JSON string. Valid UTF-8 passes through, except the controls a terminal would act
// on (is_hidden_control), written as \uHHHH; a byte that is not part of valid UTF-8 is written as
// the code point of the same value, so any line gives valid JSON.
std::string json_string(std::string_view text);

// One JSON object for a received message: the event's fields as the agent sent them, a loss
// announcement as {"lost": N, "cause": "..."}, any other line as {"line": text}.
std::string json_object(const Message& message);

} // namespace data_comm
