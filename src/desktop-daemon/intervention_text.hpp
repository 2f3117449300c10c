#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vardex::desktop {

// Text-level view of the intervention daemon's configuration: an action starts
// at a line holding `action "<name>"`, a field is a line that, after leading
// blanks, is exactly `<name> = <quoted values>` (comment lines never count).
// The grammar is not parsed, so every byte outside the edited value survives.

// Value of a field inside the named action's block with every double quote
// removed; empty when the action or the field is not there.
std::string read_field_value(std::string_view text, std::string_view action, std::string_view field);

// Each space-separated part of the value in double quotes, joined by one space
// (a list in the configuration format); an empty value gives two double quotes.
std::string format_field_value(std::string_view value);

// A value that the format can hold and that cannot start a new line or close
// its quotes: no double quote and no control character.
bool is_storable_field_value(std::string_view value);

// The text with the field's value in the named action's block replaced by the
// formatted value; empty when the action, the field in its block or the line
// feed ending the field's line is missing.
std::optional<std::string> replace_field_value(std::string_view text, std::string_view action,
                                               std::string_view field, std::string_view value);

} // namespace vardex::desktop
