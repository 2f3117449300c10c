#pragma once

#include "comm_api.pb.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace data_comm {

struct compact_style {
    std::size_t width = 0; // columns to fit, 0 for no limit
    bool color = false;    // ANSI colours by kind of event
};

// The account name for a uid given as text (the uid itself when there is none).
using user_name_lookup = std::function<std::string(std::string_view uid)>;

// One terminal line for a received message: "TIME EVENT USER COMM[PID] DETAIL", where DETAIL is
// the one thing that matters for the kind of event (a path with its old → new value, the
// address connected to, the command line). Built from the message's fields; cut to the width
// with "…"; nothing in it acts on a terminal. Loss announcements are marked, other lines
// shown as they are.
std::string compact_line(const Message& message, std::string_view time, const user_name_lookup& user_of,
                         const compact_style& style);

// Columns a terminal gives `text` (wide East Asian characters take two).
std::size_t display_width(std::string_view text);

// The longest start of `text` that fits `width` columns, with "…" when something was cut;
// all of it for a width of 0.
std::string fit_columns(std::string_view text, std::size_t width);

} // namespace data_comm
