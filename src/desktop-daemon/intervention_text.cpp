#include "intervention_text.hpp"

namespace vardex::desktop {

namespace {

constexpr std::string_view any_action_header = "action \"";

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

std::string value_after_equals(std::string_view line)
{
    size_t equals = line.find('=');
    std::string_view value = equals + 2 <= line.size() ? line.substr(equals + 2) : std::string_view();
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' ||
                              value.back() == '\n'))
        value.remove_suffix(1);
    return std::string(value);
}

std::string without_quotes(std::string value)
{
    std::erase(value, '"');
    return value;
}

} // namespace

std::string read_field_value(std::string_view text, std::string_view action, std::string_view field)
{
    const std::string header = action_header(action);
    std::string field_marker(field);
    field_marker.append(" = ");

    bool inside = false;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

        if (line.find(header) != std::string_view::npos) {
            inside = true;
            continue;
        }
        if (is_blank_or_comment(line) || !inside)
            continue;
        if (line.find(field_marker) != std::string_view::npos)
            return without_quotes(value_after_equals(line));
        if (line.find(any_action_header) != std::string_view::npos)
            inside = false;
    }
    return {};
}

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
    size_t block_end = text.find(any_action_header, block_begin);
    std::string_view block = text.substr(block_begin, block_end == std::string_view::npos
                                                          ? std::string_view::npos
                                                          : block_end - block_begin);

    // A commented-out line of the field in front of the real one is not the field.
    std::string commented = "# ";
    commented.append(field);
    size_t search_from = block.find(commented);
    search_from = search_from == std::string_view::npos ? 0 : search_from + commented.size();

    std::string assignment(field);
    assignment.append(" =");
    size_t field_at = block.find(assignment, search_from);
    if (field_at == std::string_view::npos)
        return std::nullopt;

    size_t assignment_end = block_begin + field_at + assignment.size();
    size_t line_end = text.find('\n', assignment_end);
    if (line_end == std::string_view::npos)
        return std::nullopt;
    size_t value_begin = std::min(assignment_end + 1, line_end);

    std::string edited(text.substr(0, value_begin));
    edited.append(format_field_value(value));
    edited.append(text.substr(line_end));
    return edited;
}

} // namespace vardex::desktop
