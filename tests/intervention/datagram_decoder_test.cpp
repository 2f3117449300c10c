/*
 * Runs decode_datagram over a table of byte strings and compares the split it returns. The text
 * ends at the first NUL, and the first '#' within that text divides name from argument; with no
 * such '#', nothing is returned.
 */
#include "intervention/datagram_decoder.hpp"

#include <gtest/gtest.h>

namespace vardex::intervention {
namespace {

TEST(datagram_decoder, splits_at_the_first_separator_within_the_text)
{
    const struct {
        const char* what;
        // A std::string built with an explicit length can carry a NUL inside: 5 counts 'a', '#',
        // 'b', NUL and 'c'. The long rows probe the edge of the kept bytes: 16383 letters put '#'
        // at index 16383, one too far, while 16382 put it on the last kept index.
        std::string datagram;
        bool decoded;
        std::string name;
        std::string argument;
    } cases[] = {
        {"plain", "block#1.2.3.4", true, "block", "1.2.3.4"},
        {"empty argument", "block#", true, "block", ""},
        {"empty name", "#x", true, "", "x"},
        {"second separator in the argument", "a#b#c", true, "a", "b#c"},
        {"argument ends at NUL", std::string("a#b\0c", 5), true, "a", "b"},
        {"separator after NUL does not count", std::string("a\0#b", 4), false, "", ""},
        {"no separator", "block", false, "", ""},
        {"empty", "", false, "", ""},
        {"raw bytes pass unchanged", "\xff\x01#\n\r", true, "\xff\x01", "\n\r"},
        {"separator beyond the 16383 kept bytes", std::string(16383, 'a') + "#b", false, "", ""},
        {"separator as the last kept byte", std::string(16382, 'a') + "#b", true, std::string(16382, 'a'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto command = decode_datagram(c.datagram.data(), c.datagram.size());
        ASSERT_EQ(command.has_value(), c.decoded);
        // A refused row has no command to read, so its name and argument columns play no part.
        if (command) {
            EXPECT_EQ(command->name, c.name);
            EXPECT_EQ(command->argument, c.argument);
        }
    }
}

} // namespace
} // namespace vardex::intervention
