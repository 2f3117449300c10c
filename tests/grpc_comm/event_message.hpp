#pragma once

#include "comm_api.pb.h"
#include "grpc_comm/event_fields.hpp"
#include "libs/event_line.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>

namespace data_comm::testing {

using field_list = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// A line made as the agent makes its lines: field by field.
inline vardex::libs::event_line event_line_of(field_list fields)
{
    vardex::libs::event_line line;
    vardex::libs::line_builder builder(line);
    for (const auto& [label, value] : fields)
        builder.field(label, value);
    return line;
}

// The message the service sends for `line`.
inline Message message_of(const vardex::libs::event_line& line)
{
    Message message;
    message.set_text(line.text);
    data_comm::add_fields(*message.mutable_fields(), line);
    return message;
}

inline Message event_message(field_list fields) { return message_of(event_line_of(fields)); }

// A test's exec line, as the agent would publish it.
inline vardex::libs::event_line exec_event_line()
{
    return event_line_of({{"status", "succeed"}, {"timestamp", "20261215.13:01:02"}, {"event_name", "execve_cmd"},
                          {"exe", "/usr/bin/bash"}, {"pid", "7"}, {"tgid", "7"}, {"pgid", "7"}, {"uid", "0"},
                          {"gid", "0"}, {"comm", "bash"}, {"sid", "7"}, {"ppid", "1"}, {"pcomm", "systemd"},
                          {"nodename", "h"}, {"pns", "1"}, {"root_pns", "1"}, {"filename", "/usr/bin/ls"},
                          {"argv", "ls -l /tmp"}, {"envp", "PWD=/root"}});
}

inline Message plain_message(std::string_view text)
{
    Message message;
    message.set_text(std::string(text));
    return message;
}

} // namespace data_comm::testing
