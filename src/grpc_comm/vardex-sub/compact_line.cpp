/*
 * Renders a message as one line cut to a number of columns. compact_line puts together the time,
 * the event, the process and the detail that detail_of picks, and passes text from the message
 * through terminal_text before the cut, so that the width is measured on what is shown. Measuring
 * and cutting step through the text by UTF-8 sequence and share is_wide. Colour goes in after the
 * cut, because escape sequences would be counted as columns.
 */
#include "grpc_comm/vardex-sub/compact_line.hpp"

#include "grpc_comm/event_fields.hpp"

#include "grpc_comm/vardex-sub/terminal_text.hpp"
#include "grpc_comm/vardex-sub/utf8_text.hpp"

#include <algorithm>
#include <initializer_list>

namespace data_comm {
namespace {

constexpr std::string_view reset = "\x1b[0m";

// Lets the functions below read a field by its label. It holds only a reference, so it must not
// outlive the message.
struct fields_view {
    const Message& message;

    std::string_view operator[](std::string_view label) const { return field_value(message, label); }
};

// Tells the characters counted as two columns. 0x303f lies inside one of the ranges but is taken
// out and counts as one.
bool is_wide(char32_t code)
{
    return (code >= 0x1100 && code <= 0x115f) || (code >= 0x2e80 && code <= 0xa4cf && code != 0x303f) ||
           (code >= 0xac00 && code <= 0xd7a3) || (code >= 0xf900 && code <= 0xfaff) ||
           (code >= 0xfe30 && code <= 0xfe4f) || (code >= 0xff00 && code <= 0xff60) ||
           (code >= 0xffe0 && code <= 0xffe6) || (code >= 0x1f300 && code <= 0x1f64f) ||
           (code >= 0x1f900 && code <= 0x1f9ff) || (code >= 0x20000 && code <= 0x3fffd);
}

// The order of the tests matters: an attribute event that carries a filename has to be matched by
// its name first, or it would get the colour of plain file events.
std::string_view colour_of(const fields_view& field)
{
    const std::string_view event = field["event_name"];
    if (event == "execve_cmd")
        return "\x1b[32m"; // green: commands
    if (event == "connect_net" || event == "port_accessed")
        return "\x1b[35m"; // magenta: network
    if (event.starts_with("setfileattr") || event.starts_with("remove") || event == "setprocessattr")
        return "\x1b[33m"; // yellow: changes of attributes and credentials
    if (!field["filename"].empty())
        return "\x1b[36m"; // cyan: files
    return "\x1b[34m"; // blue: processes
}

// Empty parts are skipped together with their space, so an absent field leaves no gap in the line.
std::string joined(std::initializer_list<std::string_view> parts)
{
    std::string text;
    for (std::string_view part : parts) {
        if (part.empty())
            continue;
        if (!text.empty())
            text += ' ';
        text += part;
    }
    return text;
}

// old → new, or → new, or nothing.
std::string change(std::string_view old_value, std::string_view new_value)
{
    if (new_value.empty() && old_value.empty())
        return {};
    // An old value without a new one keeps its arrow: "a" and nothing give "a → ".
    return old_value.empty() ? "→ " + std::string(new_value)
                             : std::string(old_value) + " → " + std::string(new_value);
}

// Events known by name come first, then whichever telling field is filled, and exe is the last
// resort. The text is returned raw; compact_line cleans it as a whole.
std::string detail_of(const fields_view& field, std::string_view event)
{
    if (event == "execve_cmd")
        return std::string(field["argv"].empty() ? field["filename"] : field["argv"]);
    if (event == "connect_net")
        return data_comm::address_and_port(field["dst_ip"], field["dst_port"]) + " " + std::string(field["protocol"]);
    if (event == "port_accessed")
        return std::string(field["src_ip"]) + " → :" + std::string(field["accessed_port"]) + " " +
               std::string(field["protocol"]);
    // Takes file and attribute events alike: "/a", "user.x", no old value and a new value of "1"
    // give "/a user.x → 1", while a plain file event is left with its path.
    if (!field["filename"].empty())
        return joined({field["filename"], field["name"], change(field["old_value"], field["new_value"])});
    // Without a new uid the event falls through to the tests below.
    if (event == "setprocessattr" && !field["new_uid"].empty())
        return "uid " + change(field["old_uid"], field["new_uid"]) + ", gid " +
               change(field["old_gid"], field["new_gid"]);
    if (event == "destoryprocess_exit")
        return std::string(field["exe"]) + " exit " + std::string(field["exit_code"]);
    if (!field["bprm_file"].empty())
        return std::string(field["bprm_file"]);
    if (!field["pipe_name"].empty())
        return std::string(field["pipe_name"]);
    return std::string(field["exe"]);
}

} // namespace

std::size_t display_width(std::string_view text)
{
    std::size_t columns = 0;
    for (std::size_t at = 0; at < text.size();) {
        // A length of 0 means that no valid sequence starts here. Taking it as 1 steps over the
        // byte and keeps the loop from standing still.
        const std::size_t length = std::max<std::size_t>(utf8_sequence(text, at), 1);
        columns += is_wide(utf8_code_point(text, at, length)) ? 2 : 1;
        at += length;
    }
    return columns;
}

std::string fit_columns(std::string_view text, std::size_t width)
{
    if (width == 0 || display_width(text) <= width)
        return std::string(text);
    std::size_t used = 0, at = 0;
    while (at < text.size()) {
        const std::size_t length = std::max<std::size_t>(utf8_sequence(text, at), 1);
        const std::size_t columns = is_wide(utf8_code_point(text, at, length)) ? 2 : 1;
        // One column stays free for the "…": at width 5, "abcdef" becomes "abcd…". A wide
        // character that no longer fits is left out whole, so the result can be a column short of
        // the width.
        if (used + columns + 1 > width)
            break;
        used += columns;
        at += length;
    }
    return std::string(text.substr(0, at)) + "…";
}

std::string compact_line(const Message& message, std::string_view time, const user_name_lookup& user_of,
                         const compact_style& style)
{
    // A loss announcement is coloured as a whole line, after the cut, so the escape sequences take
    // nothing from the width.
    if (message.has_lost()) {
        const std::string text = fit_columns(std::string(time) + " !! " + std::to_string(message.lost().count()) +
                                         " lines lost (" + terminal_text(message.lost().cause()) + ")",
                                     style.width);
        return style.color ? "\x1b[1;31m" + text + std::string(reset) : text;
    }
    if (message.fields().empty())
        return fit_columns(std::string(time) + " " + terminal_text(message.text()), style.width);

    const fields_view field{message};
    const std::string event = terminal_text(field["event_name"]);
    // An event without a uid shows "-", so the detail still comes after something in the place of
    // the user.
    std::string who = "-";
    if (!field["uid"].empty())
        who = terminal_text(user_of(field["uid"])) + " " + terminal_text(field["comm"]) + "[" +
              terminal_text(field["pid"]) + "]";
    const std::string head = std::string(time) + " " + event;
    std::string line = fit_columns(head + " " + who + " " + terminal_text(detail_of(field, event)), style.width);
    // A narrow width may have cut into the time or the event name. The offsets below would then be
    // wrong, so such a line stays uncoloured.
    if (style.color && line.starts_with(head)) {
        // Only the event name is coloured; the rest stays in the terminal's own colours.
        line.insert(head.size(), reset);
        // The reset went in first because it lies further right; the other way round, the colour
        // would have shifted its place. With a 12-byte time and "execve_cmd", the reset goes in at
        // 23 and the colour at 13.
        line.insert(time.size() + 1, colour_of(field));
    }
    return line;
}

} // namespace data_comm
