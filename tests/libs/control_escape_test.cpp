/*
 * Checks that control bytes, those below 0x20 and 0x7f, turn into \x and two hex digits while
 * other bytes stay as they are. Each row goes through both forms, escape_for_log, which returns a
 * new string, and escape_control_bytes, which edits its argument, and both must agree.
 */
#include "libs/control_escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vardex::libs {
namespace {

TEST(control_escape, control_bytes_become_hex_and_everything_else_stays)
{
    // Long enough to span several blocks, so a control byte can be placed after text that needs no
    // change.
    const std::string long_clean(100, 'a');
    // In the second row the literal is split after \x7f because the compiler would otherwise read
    // the following 'e' as another hex digit.
    const struct {
        const char* what;
        std::string text;
        std::string escaped;
    } cases[] = {
        {"printable with a backslash", "1.2.3.4 a#b \\x", "1.2.3.4 a#b \\x"},
        {"every kind of control byte", "a\nb\rc\td\x7f" "e\x1b", "a\\x0ab\\x0dc\\x09d\\x7fe\\x1b"},
        {"UTF-8 stays", "gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f"},
        {"empty", "", ""},
        {"NUL inside", std::string("a\0b", 3), "a\\x00b"},
        {"newline after a clean block", long_clean + "\nuid:0", long_clean + "\\x0auid:0"},
        {"control in the last byte of a block", std::string(31, 'b') + "\x01" + long_clean,
         std::string(31, 'b') + "\\x01" + long_clean},
        {"clean text longer than a block", long_clean, long_clean},
        {"DEL after clean words", long_clean + "\x7f", long_clean + "\\x7f"},
        {"bytes from 0x80 up and space are no control", std::string(24, '\x80') + "\xff\xa0 ~",
         std::string(24, '\x80') + "\xff\xa0 ~"},
        {"control right after bytes from 0x80 up", std::string(9, '\xff') + "\x1f", std::string(9, '\xff') + "\\x1f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(escape_for_log(c.text), c.escaped);
        std::string in_place = c.text;
        escape_control_bytes(in_place);
        EXPECT_EQ(in_place, c.escaped);
    }
}

} // namespace
} // namespace vardex::libs
