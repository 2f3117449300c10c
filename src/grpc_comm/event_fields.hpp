#pragma once

#include "comm_api.pb.h"
#include "libs/event_line.hpp"

namespace data_comm {

// The fields of `line` as they travel: one EventField per field, in the line's order.
inline void add_fields(google::protobuf::RepeatedPtrField<EventField>& fields, const vardex::libs::event_line& line)
{
    for (const vardex::libs::field_span& span : line.fields) {
        EventField* field = fields.Add();
        const std::string_view label = line.label(span), value = line.value(span);
        field->set_label(label.data(), label.size());
        field->set_value(value.data(), value.size());
    }
}

} // namespace data_comm
