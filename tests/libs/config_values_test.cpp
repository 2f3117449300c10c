/*
 * Tests the conversion of configuration values to 32-bit numbers: parse_unsigned for one string,
 * and parse_duration for a count with an optional unit, giving seconds. Both report bad input as
 * std::out_of_range, and the tables compare the exact message.
 */
#include "libs/config/values.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vardex::libs::config;

TEST(parse_unsigned, accepts_and_refuses)
{
    struct row {
        const char* text;
        long long value; // -1: expect an error with `error`
        const char* error;
    };
    // Leading spaces and a plus sign are accepted, but anything after the digits is not: "10s" and
    // "10 " stop after 2 of 3 characters. "-1" is converted to a huge unsigned value and so fails
    // the range check, while the 23-digit number already fails inside stoul.
    const row rows[] = {
        {"0", 0, ""},
        {"4294967295", 4294967295LL, ""},
        {"  17", 17, ""},
        {"+5", 5, ""},
        {"4294967296", -1, "value out of range (4294967295)"},
        {"-1", -1, "value out of range (4294967295)"},
        {"", -1, "parse error: stoul"},
        {"abc", -1, "parse error: stoul"},
        {"99999999999999999999999", -1, "parse error: stoul"},
        {"10s", -1, "incomplete parse (2/3)"},
        {"10 ", -1, "incomplete parse (2/3)"},
    };
    for (const row& r : rows) {
        if (r.value >= 0) {
            EXPECT_EQ(parse_unsigned(r.text), static_cast<std::uint32_t>(r.value)) << r.text;
            continue;
        }
        // stoul itself throws invalid_argument for "" and "abc". Only out_of_range is caught here,
        // so parse_unsigned has to translate it.
        try {
            parse_unsigned(r.text);
            ADD_FAILURE() << r.text << ": accepted";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), r.error) << r.text;
        }
    }
}

TEST(parse_unsigned, keeps_callers_errno_on_success)
{
    // A non-zero value, so that a parser which resets errno to 0 would be noticed.
    errno = EPERM;
    EXPECT_EQ(parse_unsigned("12"), 12u);
    EXPECT_EQ(errno, EPERM);
}

TEST(parse_duration, units_counts_and_overflow)
{
    using values = std::vector<std::string>;
    struct row {
        values input;
        long long seconds; // -1: error
        const char* error;
    };
    // The largest hour count is 1193046, or 4294965600 seconds; one more gives 4294969200, above
    // 4294967295. Likewise 71582789 minutes would be 4294967340. A lone number counts as seconds,
    // and units are case-sensitive.
    const row rows[] = {
        {{"90"}, 90, ""},
        {{"10", "s"}, 10, ""},
        {{"2", "m"}, 120, ""},
        {{"3", "h"}, 10800, ""},
        {{"1193046", "h"}, 4294965600LL, ""},
        {{"1193047", "h"}, -1, "value out of range (4294967295)"},
        {{"71582789", "m"}, -1, "value out of range (4294967295)"},
        {{"1", "H"}, -1, "unknown timeunit 'H'"},
        {{"1", "min"}, -1, "unknown timeunit 'min'"},
        {{}, -1, "can not parse duration from 0 arguments"},
        {{"1", "m", "x"}, -1, "can not parse duration from 3 arguments"},
        {{"10s"}, -1, "incomplete parse (2/3)"},
    };
    for (const row& r : rows) {
        if (r.seconds >= 0) {
            EXPECT_EQ(parse_duration(r.input), static_cast<std::uint32_t>(r.seconds)) << r.input[0];
            continue;
        }
        try {
            parse_duration(r.input);
            ADD_FAILURE() << r.error << ": accepted";
        } catch (const std::out_of_range& e) {
            // Labelled by the error text alone, since one of these rows has no input element to
            // print.
            EXPECT_STREQ(e.what(), r.error);
        }
    }
}

} // namespace
