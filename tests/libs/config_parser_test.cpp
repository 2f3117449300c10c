/*
 * Tests the configuration parser in two layers: first the tokenizer, with kinds, texts and
 * positions, then parse_config, with the tree it builds and the errors it throws. Both work from a
 * string through the helpers parse and tokenize. Positions are compared as "line:column" text, and
 * error messages begin with the same form.
 */
#include "libs/config/parse_exception.hpp"
#include "libs/config/parser.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vardex::libs::config;

// The stream and the tokenizer end with this call, so the returned tree must own its strings.
config_group parse(const std::string& text)
{
    std::istringstream input(text);
    config_tokenizer tokens(input);
    return parse_config(tokens);
}

// Collects the tokens up to and including the end token, so that tests can check where the input
// ends. current looks at a token without consuming it; take returns it and moves on.
std::vector<config_token> tokenize(const std::string& text)
{
    std::istringstream input(text);
    config_tokenizer tokens(input);
    std::vector<config_token> all;
    while (tokens.current().kind != token_kind::end)
        all.push_back(tokens.take());
    // The loop stops in front of the end token; this adds it.
    all.push_back(tokens.take());
    return all;
}

TEST(config_tokenizer, kinds_texts_and_positions)
{
    struct expected {
        token_kind kind;
        const char* text;
        text_position position;
    };
    struct row {
        const char* what;
        const char* input;
        std::vector<expected> tokens;
    };
    // Positions name a token's first character, for strings the opening quote. In the row with a
    // newline inside quotes, the second line holds 'b' in column 1, the closing quote in 2 and a
    // space in 3, so x stands at 2:4. A carriage return takes no column: in "#c\rk" the k is at
    // 1:3.
    const std::vector<row> rows = {
        {"empty input", "", {{token_kind::end, "", {1, 1}}}},
        {"number glued to unit", "30s", {{token_kind::number, "30", {1, 1}}, {token_kind::identifier, "s", {1, 3}}, {token_kind::end, "", {1, 4}}}},
        {"identifier chars", "a_b.c9-", {{token_kind::identifier, "a_b.c9", {1, 1}}, {token_kind::symbol, "-", {1, 7}}, {token_kind::end, "", {1, 8}}}},
        {"quotes hold the other quote, # and newlines", "'a\"#\nb' x",
         {{token_kind::string, "a\"#\nb", {1, 1}}, {token_kind::identifier, "x", {2, 4}}, {token_kind::end, "", {2, 5}}}},
        {"unterminated string is a symbol", "\"abc", {{token_kind::symbol, "abc", {1, 1}}, {token_kind::end, "", {1, 5}}}},
        {"comment ends at newline", "# c\nk", {{token_kind::identifier, "k", {2, 1}}, {token_kind::end, "", {2, 2}}}},
        {"carriage return ends a comment and takes no column", "#c\rk", {{token_kind::identifier, "k", {1, 3}}, {token_kind::end, "", {1, 4}}}},
        {"end after final newline is next line column 1", "k\n", {{token_kind::identifier, "k", {1, 1}}, {token_kind::end, "", {2, 1}}}},
        {"bytes above 127 are symbols", "\xc3\xa9", {{token_kind::symbol, "\xc3", {1, 1}}, {token_kind::symbol, "\xa9", {1, 2}}, {token_kind::end, "", {1, 3}}}},
    };
    for (const row& r : rows) {
        const auto got = tokenize(r.input);
        // The loop below indexes both lists by the same i, so a difference in length must stop the
        // test.
        ASSERT_EQ(got.size(), r.tokens.size()) << r.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].kind, r.tokens[i].kind) << r.what << " #" << i;
            EXPECT_EQ(got[i].text, r.tokens[i].text) << r.what << " #" << i;
            EXPECT_EQ(to_string(got[i].position), to_string(r.tokens[i].position)) << r.what << " #" << i;
        }
    }
}

TEST(config_parser, errors_carry_message_and_position)
{
    struct row {
        const char* what;
        const char* input;
        const char* text; // what(): "line:column: message"
    };
    // An unclosed group is reported where the input ends: "g {" gives 1:4, and after a final
    // newline the position is column 1 of the next line. A duplicate is reported at the second
    // definition and names the first. Labels are compared across group names, so "y one" clashes
    // with "x one"; that error points at the brace, 3:7, and not at the start of the group.
    const row rows[] = {
        {"closing brace at top level", "a = 1\n}", "2:1: unknown token '}'"},
        {"group never closed, end after newline", "g {\n a = 1\n", "3:1: config group 'g' not closed"},
        {"group never closed, no final newline", "g {", "1:4: config group 'g' not closed"},
        {"duplicate option names the first", "a = 1\n  a = 2", "2:3: key 'a' already defined at 1:1"},
        {"unquoted path", "cmd = /bin/true", "1:7: expected a value instead of '/'"},
        {"missing equals", "a 5", "1:3: expected '=' instead of '5'"},
        {"value missing at end", "a =", "1:4: expected a value instead of ''"},
        {"duplicate label at the brace", "x one {\n}\ny one {\n}", "3:7: subgroup one already defined at 1:1"},
        {"number as key", "5 = 1", "1:1: unknown token '5'"},
        {"option after same-named subgroup is fine, subgroup after option is not",
         "a { }\na = 1\na { }", "3:1: key 'a' already defined at 2:1"},
    };
    for (const row& r : rows) {
        try {
            parse(r.input);
            // Reached only if parse returns normally. ADD_FAILURE doesn't end the test, so the
            // remaining rows still run.
            ADD_FAILURE() << r.what << ": no error";
        } catch (const parse_exception& e) {
            EXPECT_STREQ(e.what(), r.text) << r.what;
        }
    }
}

TEST(config_parser, tree_shapes)
{
    // Values run to the end of their line or to a symbol such as '}', as in "x = 1 }". Only the
    // first value may stand on a later line than '=', as the regex does. '#' inside quotes belongs
    // to the value and starts no comment.
    const config_group root = parse("# actions\n"
                                    "command_timeout = 10 s\n"
                                    "action block_ip {\n"
                                    "  command = \"/usr/bin/block #1\"\n"
                                    "  regex =\n '^[0-9.]+$'\n"
                                    "  whitelist = a 'b c' 3\n"
                                    "}\n"
                                    "quoted \"{\" x = 1 }\n"
                                    "action two \"{\" }\n"
                                    "tail = 1");
    EXPECT_EQ(root.name, "global");
    // Columns of real tokens start at 1, so 1:0 can't be confused with a position in the text.
    EXPECT_EQ(to_string(root.position), "1:0");
    ASSERT_EQ(root.options.size(), 2u);
    // Number and unit stay two separate strings; the parser gives them no meaning and does no
    // conversion.
    EXPECT_EQ(root.options.at("command_timeout").values, (std::vector<std::string>{"10", "s"}));
    EXPECT_EQ(to_string(root.options.at("command_timeout").position), "2:1");
    EXPECT_EQ(root.options.at("tail").values, (std::vector<std::string>{"1"}));

    // Subgroups keep the order of the file, and the checks below rely on it when they index them.
    ASSERT_EQ(root.subgroups.size(), 3u);
    const config_group& block = root.subgroups[0];
    EXPECT_EQ(block.name, "action");
    EXPECT_EQ(block.label, "block_ip");
    EXPECT_EQ(to_string(block.position), "3:1");
    EXPECT_EQ(block.options.at("command").values, (std::vector<std::string>{"/usr/bin/block #1"}));
    EXPECT_EQ(block.options.at("regex").values, (std::vector<std::string>{"^[0-9.]+$"})) << "value on a later line than '='";
    EXPECT_EQ(block.options.at("whitelist").values, (std::vector<std::string>{"a", "b c", "3"}));

    EXPECT_EQ(root.subgroups[1].name, "quoted");
    EXPECT_EQ(root.subgroups[1].label, "") << "a quoted brace opens a group";
    EXPECT_EQ(root.subgroups[1].options.at("x").values, (std::vector<std::string>{"1"}));
    EXPECT_EQ(root.subgroups[2].label, "two");
}

TEST(config_parser, values_on_later_lines_become_an_empty_labelled_group)
{
    // Here x shares a line with "a =", so the values end there. On the next line y starts a new
    // entry, and z, though on yet another line, becomes its label. The input then ends with no
    // brace at all, which gives an empty group and no error, unlike "g {", where an opened group
    // is left unclosed.
    const config_group root = parse("a = x\ny\nz");
    EXPECT_EQ(root.options.at("a").values, (std::vector<std::string>{"x"}));
    ASSERT_EQ(root.subgroups.size(), 1u);
    EXPECT_EQ(root.subgroups[0].name, "y");
    EXPECT_EQ(root.subgroups[0].label, "z");
    EXPECT_TRUE(root.subgroups[0].options.empty());
}

TEST(config_parser, empty_and_comment_only_inputs_give_an_empty_root)
{
    for (const char* input : {"", "  \n\t# only a comment\n# another", "\r\n"}) {
        const config_group root = parse(input);
        EXPECT_TRUE(root.options.empty()) << input;
        EXPECT_TRUE(root.subgroups.empty()) << input;
    }
}

TEST(config_parser, deep_nesting_is_refused_not_overflowed)
{
    // Each "g{" opens a group inside the previous one. The names don't clash, because every g has
    // a different parent.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "g{";
    // The parser must end in its own exception however deep the input goes; running out of stack
    // would kill the whole test program.
    EXPECT_THROW(parse(deep), parse_exception);
    std::string fine;
    // Keeps 32 levels usable: a lower limit on nesting would break this check.
    for (int i = 0; i < 32; ++i)
        fine += "g{";
    fine += std::string(32, '}');
    EXPECT_NO_THROW(parse(fine));
}

} // namespace
