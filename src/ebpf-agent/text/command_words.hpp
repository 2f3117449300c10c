#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vardex::agent::text {

// Text after the last space; the whole text when it has none.
std::string_view last_word(std::string_view text);

// Value of PWD in a space-joined environment text; empty when absent.
std::string_view pwd_value(std::string_view envp);

// A word holding "file://" loses its first seven characters.
std::string_view strip_file_scheme(std::string_view word);

// Words separated by runs of C-locale white space.
std::vector<std::string_view> split_words(std::string_view text);

} // namespace vardex::agent::text
