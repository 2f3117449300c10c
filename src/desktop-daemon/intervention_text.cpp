/*
 * Reads and edits single fields in the text of the intervention configuration, without touching
 * files. A block starts at its action header and runs to the next one, and a field is a line of
 * the form name = value inside it. Reading strips the quotes that writing adds, so a storable
 * value comes back as it was given.
 */
#include "intervention_text.hpp"

namespace vardex::desktop {

namespace {

constexpr std::string_view any_action_header = "action \"";

// The closing quote keeps an action named "ban" from matching "banner".
std::string action_header(std::string_view action)
{
    std::string header(any_action_header);
    header.append(action);
    header.push_back('"');
    return header;
}

bool is_blank_char(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool is_blank_or_comment(std::string_view line)
{
    for (char c : line) {
        if (!is_blank_char(c))
            return c == '#';
    }
    return true;
}

// Expects a line already matched with " = ", so the value starts two characters after the equals
// sign.
std::string value_after_equals(std::string_view line)
{
    size_t equals = line.find('=');
    std::string_view value = equals + 2 <= line.size() ? line.substr(equals + 2) : std::string_view();
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' ||
                              value.back() == '\n'))
        value.remove_suffix(1);
    return std::string(value);
}

// Drops inner quotes as well, which turns "a" "b" into a b.
std::string without_quotes(std::string value)
{
    std::erase(value, '"');
    return value;
}

// Where the field's name ends when the line, after leading blanks, is exactly
// that name followed by the marker (" =" or " = "); npos otherwise. A name
// that only ends another one ("d" in "command") is not the field.
size_t field_name_end(std::string_view line, std::string_view field, std::string_view marker)
{
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return std::string_view::npos;
    std::string_view rest = line.substr(start);
    if (!rest.starts_with(field) || !rest.substr(field.size()).starts_with(marker))
        return std::string_view::npos;
    return start + field.size();
}

} // namespace

// Gives the first match in the action's blocks, or an empty string when there is none, which looks
// the same as an empty value.
std::string read_field_value(std::string_view text, std::string_view action, std::string_view field)
{
    const std::string header = action_header(action);
    bool inside = false;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

        if (line.find(header) != std::string_view::npos) {
            inside = true;
            // Skips the test for other headers below, which this line would also match and so
            // leave the block at once.
            continue;
        }
        if (is_blank_or_comment(line) || !inside)
            continue;
        if (field_name_end(line, field, " = ") != std::string_view::npos)
            return without_quotes(value_after_equals(line));
        if (line.find(any_action_header) != std::string_view::npos)
            inside = false;
    }
    return {};
}

// Quotes each word separately: a b becomes "a" "b", and an empty value becomes "".
std::string format_field_value(std::string_view value)
{
    std::string formatted = "\"";
    for (char c : value) {
        if (c == ' ')
            formatted.append("\" \"");
        else
            formatted.push_back(c);
    }
    formatted.push_back('"');
    return formatted;
}

bool is_storable_field_value(std::string_view value)
{
    for (char c : value) {
        // Without the cast, bytes of 0x80 and above could be negative and be refused as control
        // characters, and UTF-8 text with them.
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || byte < 0x20 || byte == 0x7f)
            return false;
    }
    return true;
}

std::optional<std::string> replace_field_value(std::string_view text, std::string_view action,
                                               std::string_view field, std::string_view value)
{
    const std::string header = action_header(action);
    size_t header_at = text.find(header);
    if (header_at == std::string_view::npos)
        return std::nullopt;
    size_t block_begin = header_at + header.size();
    // Ends the search at the next action, so that a field of the same name there is not edited.
    size_t block_end = text.find(any_action_header, block_begin);
    std::string_view block = text.substr(block_begin, block_end == std::string_view::npos
                                                          ? std::string_view::npos
                                                          : block_end - block_begin);

    // The field's line within the block; comment lines (a commented-out
    // version of the field among them) are not the field.
    size_t line_begin = 0;
    size_t name_end = std::string_view::npos;
    while (line_begin < block.size()) {
        size_t line_end = block.find('\n', line_begin);
        std::string_view line = block.substr(
            line_begin, line_end == std::string_view::npos ? std::string_view::npos : line_end - line_begin);
        if (!is_blank_or_comment(line))
            name_end = field_name_end(line, field, " =");
        if (name_end != std::string_view::npos || line_end == std::string_view::npos)
            break;
        line_begin = line_end + 1;
    }
    if (name_end == std::string_view::npos)
        return std::nullopt;

    // The 2 covers " =". For action "ban", a newline and command = "x", this is 12 + 1 + 7 + 2 =
    // 22, just after the equals sign.
    size_t assignment_end = block_begin + line_begin + name_end + 2;
    size_t line_end = text.find('\n', assignment_end);
    // A field on a last line without a newline is not edited.
    if (line_end == std::string_view::npos)
        return std::nullopt;
    // Steps over the space after the equals sign, but not past the newline when nothing follows
    // it.
    size_t value_begin = std::min(assignment_end + 1, line_end);

    std::string edited(text.substr(0, value_begin));
    edited.append(format_field_value(value));
    // Resumes at the newline, so everything after the equals sign on the old line is replaced,
    // trailing remarks included.
    edited.append(text.substr(line_end));
    return edited;
}

} // namespace vardex::desktop
