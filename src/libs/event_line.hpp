#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vardex::libs {

// Where one `label:value` field of a line sits in the line's text.
struct field_span {
    std::uint32_t begin; // the label's first byte
    std::uint32_t colon; // the ':' after the label; the value starts after it
    std::uint32_t end;   // one past the value's last byte
};

// An event's text line and its fields, made together by the one who knows where each value
// ends. A reader takes values from the spans, never by searching the text for " label:", which
// a value (a path, a command line, a host name) may hold.
struct event_line {
    std::string text;
    std::vector<field_span> fields;

    std::string_view label(const field_span& field) const
    {
        return std::string_view(text).substr(field.begin, field.colon - field.begin);
    }
    std::string_view value(const field_span& field) const
    {
        return std::string_view(text).substr(field.colon + 1, field.end - field.colon - 1);
    }
};

// Appends fields to a line, separated by one space, recording where each sits.
class line_builder {
public:
    // Room for a whole event's fields at once: growing one by one would allocate six times.
    explicit line_builder(event_line& line) : line_(line)
    {
        if (line_.fields.capacity() == 0)
            line_.fields.reserve(32);
    }

    void field(std::string_view label, std::string_view value)
    {
        open(label);
        line_.text += value;
        close();
    }

    void field(std::string_view label, std::uint64_t value)
    {
        open(label);
        char digits[20];
        line_.text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
        close();
    }

    // For a value written in pieces: open, append to text(), close.
    void open(std::string_view label)
    {
        if (!line_.text.empty())
            line_.text += ' ';
        begin_ = static_cast<std::uint32_t>(line_.text.size());
        line_.text += label;
        colon_ = static_cast<std::uint32_t>(line_.text.size());
        line_.text += ':';
    }
    std::string& text() { return line_.text; }
    void close() { line_.fields.push_back({begin_, colon_, static_cast<std::uint32_t>(line_.text.size())}); }

private:
    event_line& line_;
    std::uint32_t begin_ = 0;
    std::uint32_t colon_ = 0;
};

// Appends the fields of `tail` (made by a builder of its own) to `line`.
void append_fields(event_line& line, const event_line& tail);

// Control bytes in the text become \xHH (as escape_control_bytes does), the spans moved along.
void escape_control_bytes(event_line& line);

} // namespace vardex::libs
