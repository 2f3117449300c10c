/*
 * Parses and rewrites the TIMEOUT lines of a shell assignment text held in memory, with no file
 * access. Reading and rewriting both cut the text into lines and act on those that begin with the
 * prefix; reading stops at the first, rewriting goes through them all. A value is expected to have
 * passed is_storable_timeout before it is written into a line.
 */
#include "block_time_text.hpp"

#include <charconv>
#include <regex>
#include <vector>

namespace vardex::desktop {

namespace {

constexpr std::string_view timeout_prefix = "TIMEOUT=";

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_blank(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

// The views point into the given text, which must outlive them. A closing line feed adds no empty
// last line, and an empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

int seconds_from_assignment(std::string_view assigned)
{
    if (is_blank(assigned))
        return -2;
    // Collects the digits wherever they stand, so "timeout 90s" gives 90; 2147483648 no longer
    // fits an int and gives -1.
    std::string digits;
    for (char c : assigned) {
        if (is_digit(c))
            digits.push_back(c);
    }
    int seconds = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return -1;
    return seconds;
}

std::string rewritten_line(std::string_view line, std::string_view value)
{
    if (value == "-1")
        return std::string(timeout_prefix);
    if (is_blank(line.substr(timeout_prefix.size())))
        return std::string(timeout_prefix) + "\"timeout " + std::string(value) + "\"";

    // A filled assignment of another form, such as TIMEOUT=90, comes back unchanged.
    static const std::regex limit(R"(TIMEOUT="timeout (\d+)s")");
    std::string whole(line);
    if (!std::regex_search(whole, limit))
        return whole;
    // Cuts the unit letter, so "90s" gives 90 and the line becomes TIMEOUT="timeout 90s".
    std::string_view number = value.substr(0, value.size() - 1);
    return std::string(timeout_prefix) + "\"timeout " + std::string(number) + "s\"";
}

} // namespace

int read_timeout_seconds(std::string_view text)
{
    for (std::string_view line : split_lines(text)) {
        if (line.starts_with(timeout_prefix))
            return seconds_from_assignment(line.substr(timeout_prefix.size()));
    }
    return 0;
}

bool is_storable_timeout(std::string_view value)
{
    if (value == "-1")
        return true;
    if (value.size() < 2)
        return false;
    // The last character is left to the check below: "9x0s" fails here, "90m" there.
    for (char c : value.substr(0, value.size() - 1)) {
        if (!is_digit(c))
            return false;
    }
    return is_digit(value.back()) || value.back() == 's';
}

std::string set_timeout_lines(std::string_view text, std::string_view value)
{
    std::string result;
    result.reserve(text.size() + 32);
    for (std::string_view line : split_lines(text)) {
        if (line.starts_with(timeout_prefix))
            result.append(rewritten_line(line, value));
        else
            result.append(line);
        result.push_back('\n');
    }
    return result;
}

} // namespace vardex::desktop
