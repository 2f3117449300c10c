/*
 * Picks words and values out of space-joined command and environment texts. The results are views
 * into the caller's text, so that text must outlive them.
 */
#include "ebpf-agent/text/command_words.hpp"

namespace vardex::agent::text {

namespace {

constexpr std::string_view white_space = " \t\n\v\f\r";

} // namespace

std::string_view last_word(std::string_view text)
{
    // A text that ends in a space gives an empty word.
    const auto space = text.rfind(' ');
    return space == std::string_view::npos ? text : text.substr(space + 1);
}

std::string_view pwd_value(std::string_view envp)
{
    constexpr std::string_view name = "PWD=";
    for (auto at = envp.find(name); at != std::string_view::npos; at = envp.find(name, at + 1)) {
        // A match counts only at the start of a variable. In "OLDPWD=/a PWD=/b" the hit at 3
        // follows a D and is skipped; the one at 10 follows a space and gives /b.
        if (at != 0 && envp[at - 1] != ' ')
            continue;
        const std::string_view rest = envp.substr(at + name.size());
        return rest.substr(0, rest.find(' '));
    }
    return {};
}

std::string_view strip_file_scheme(std::string_view word)
{
    return word.find("file://") == std::string_view::npos ? word : word.substr(7);
}

std::vector<std::string_view> split_words(std::string_view text)
{
    std::vector<std::string_view> words;
    auto start = text.find_first_not_of(white_space);
    while (start != std::string_view::npos) {
        const auto end = text.find_first_of(white_space, start);
        words.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        // After the last word end is npos, the search from there finds nothing and the loop stops.
        start = text.find_first_not_of(white_space, end);
    }
    return words;
}

} // namespace vardex::agent::text
