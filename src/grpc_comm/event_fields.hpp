#pragma once

#include "comm_api.pb.h"
#include "libs/event_line.hpp"

#include <string>
#include <string_view>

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

// The value of a received message's field `label`; empty when it has none.
inline std::string_view field_value(const Message& message, std::string_view label)
{
    for (const EventField& field : message.fields())
        if (field.label() == label)
            return field.value();
    return {};
}

// An address and port as one text: "10.0.0.1:443", an IPv6 address in brackets, "[::1]:443".
inline std::string address_and_port(std::string_view address, std::string_view port)
{
    std::string text;
    if (address.find(':') != std::string_view::npos)
        text.append("[").append(address).append("]");
    else
        text.append(address);
    return text.append(":").append(port);
}

} // namespace data_comm
