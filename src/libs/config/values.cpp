/*
 * Converts configuration words to 32-bit numbers and to durations in seconds. parse_duration()
 * leaves the digits to parse_unsigned() and then scales by the unit, and each refusal is a
 * std::out_of_range whose text gives the reason.
 */
#include "values.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace vardex::libs::config {

namespace {

constexpr unsigned long max_value = std::numeric_limits<std::uint32_t>::max();

std::out_of_range out_of_range_error() { return std::out_of_range("value out of range (" + std::to_string(max_value) + ")"); }

} // namespace

std::uint32_t parse_unsigned(const std::string& text)
{
    // strtoul reports overflow only through errno, so it is cleared first; the caller's value is
    // put back when the call set none.
    const int saved_errno = errno;
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    const bool overflow = errno == ERANGE;
    if (errno == 0)
        errno = saved_errno;

    if (end == text.c_str() || overflow)
        throw std::out_of_range("parse error: stoul");
    const auto converted = static_cast<std::size_t>(end - text.c_str());
    // "12ab" stops after two characters and is refused with (2/4).
    if (converted != text.size())
        throw std::out_of_range("incomplete parse (" + std::to_string(converted) + "/" + std::to_string(text.size()) + ")");
    // Where unsigned long has 64 bits, 4294967296 gets through strtoul and is caught here.
    if (value > max_value)
        throw out_of_range_error();
    return static_cast<std::uint32_t>(value);
}

std::uint32_t parse_duration(const std::vector<std::string>& values)
{
    if (values.size() == 1)
        return parse_unsigned(values[0]);
    if (values.size() != 2)
        throw std::out_of_range("can not parse duration from " + std::to_string(values.size()) + " arguments");

    const std::uint32_t count = parse_unsigned(values[0]);
    const std::string& unit = values[1];
    std::uint32_t factor;
    if (unit == "s")
        factor = 1;
    else if (unit == "m")
        factor = 60;
    else if (unit == "h")
        factor = 3600;
    else
        throw std::out_of_range("unknown timeunit '" + unit + "'");

    // Refuse rather than wrap: a wrapped time limit would silently be much shorter.
    if (count > max_value / factor)
        throw out_of_range_error();
    // With h the largest count is 4294967295 / 3600 = 1193046, giving 4294965600 seconds; 1193047
    // has already been refused.
    return count * factor;
}

} // namespace vardex::libs::config
