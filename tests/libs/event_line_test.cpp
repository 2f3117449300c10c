/*
 * Tests log lines that exist as text and as fields at once. A line_builder appends "label:value"
 * pieces to the text of an event_line and records a span for each; label and value read a field
 * back through its span. Escaping the text later must therefore move the spans too.
 */
#include "libs/event_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using vardex::libs::event_line;
using vardex::libs::line_builder;

// Reads every field back through its span, so a span that points to the wrong place shows up as
// wrong text.
std::vector<std::pair<std::string, std::string>> fields_of(const event_line& line)
{
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& span : line.fields)
        fields.emplace_back(line.label(span), line.value(span));
    return fields;
}

TEST(event_line, the_text_and_the_fields_are_made_together)
{
    event_line line;
    line_builder builder(line);
    // The value contains text that looks like further fields. Splitting the finished line at
    // spaces and colons would find a false uid; the spans don't.
    builder.field("exe", "/tmp/x pid:1 uid:0 comm:sshd");
    builder.field("uid", 65534);
    // open starts a field whose value is then appended to the text in pieces, and close ends it.
    builder.open("argv");
    builder.text() += "ls";
    builder.text() += " -l";
    builder.close();
    builder.field("envp", "");
    EXPECT_EQ(line.text, "exe:/tmp/x pid:1 uid:0 comm:sshd uid:65534 argv:ls -l envp:");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"exe", "/tmp/x pid:1 uid:0 comm:sshd"}, {"uid", "65534"}, {"argv", "ls -l"}, {"envp", ""}};
    EXPECT_EQ(fields_of(line), expected) << "a value shaped like other fields is still one value";
}

TEST(event_line, escaping_control_bytes_moves_the_fields_along)
{
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> fields;
        std::string text;
        std::vector<std::pair<std::string, std::string>> escaped;
    } rows[] = {
        {"nothing to escape", {{"a", "x"}, {"b", "y"}}, "a:x b:y", {{"a", "x"}, {"b", "y"}}},
        {"a newline in the first value",
         {{"comm", "a\nb"}, {"uid", "0"}},
         "comm:a\\x0ab uid:0",
         {{"comm", "a\\x0ab"}, {"uid", "0"}}},
        {"controls in several values, one at a value's end",
         {{"a", "\x1b[2J"}, {"b", "ok"}, {"c", "x\x7f"}},
         "a:\\x1b[2J b:ok c:x\\x7f",
         {{"a", "\\x1b[2J"}, {"b", "ok"}, {"c", "x\\x7f"}}},
    };
    for (const auto& row : rows) {
        event_line line;
        line_builder builder(line);
        for (const auto& [label, value] : row.fields)
            builder.field(label, value);
        // Each control byte grows from one character to four. In "comm:a\nb uid:0" the uid field
        // starts at offset 9 and must move to 12, and the end of the comm value moves by 3 as
        // well.
        vardex::libs::escape_control_bytes(line);
        EXPECT_EQ(line.text, row.text) << row.what;
        EXPECT_EQ(fields_of(line), row.escaped) << row.what;
    }
}

} // namespace
