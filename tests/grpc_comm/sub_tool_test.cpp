#include "grpc_comm/vardex-sub/json_line.hpp"
#include "grpc_comm/vardex-sub/terminal_text.hpp"
#include "grpc_comm/vardex-sub/sub_options.hpp"
#include "grpc_comm/vardex-sub/topic_mask.hpp"
#include "event_message.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using data_comm::parse_topic_mask;
using data_comm::testing::event_message;
using data_comm::testing::plain_message;

TEST(topic_mask, numbers_and_type_names)
{
    // The largest number accepted is 2^28 - 1 = 268435455, and one more is refused. Names ignore
    // case and their bits are combined, so EXECCMD,CONNECTNET gives 1024 + 8192 = 9216. One bad
    // part, even the empty one after a trailing comma, refuses the whole text, and digits followed
    // by letters are not cut down to a number.
    const struct {
        const char* text;
        std::optional<uint32_t> mask;
    } rows[] = {
        {"0", 0u},
        {"8200", 8200u},
        {"268435455", 268435455u},
        {"268435456", std::nullopt},
        {"EXECCMD", 1024u},
        {"EXECCMD,CONNECTNET", 1024u | 8192u},
        {"execcmd,ReadFile", 1024u | 16u},
        {"CREATPROCESS,CREATEPIPE,ACCESSPORT", 32u | 512u | 4096u},
        {"EXECCMD,", std::nullopt},
        {"EXECCMD,NOPE", std::nullopt},
        {"", std::nullopt},
        {"12abc", std::nullopt},
        {"-1", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(parse_topic_mask(row.text), row.mask) << row.text;
}

TEST(sub_options, compact_and_its_colours)
{
    // A colour choice is valid only together with --compact, in either order, and --compact
    // excludes both other output forms. The colour in the refused rows is a filler that is not
    // compared.
    const struct {
        std::vector<const char*> args;
        bool accepted;
        data_comm::color_choice color;
    } rows[] = {
        {{"--compact"}, true, data_comm::color_choice::automatic},
        {{"--compact", "--color=always"}, true, data_comm::color_choice::always},
        {{"--color=never", "--compact"}, true, data_comm::color_choice::never},
        {{"--compact", "--color=sometimes"}, false, {}},
        {{"--color=always"}, false, {}},
        {{"--compact", "--json"}, false, {}},
        {{"--compact", "--syslog"}, false, {}},
    };
    for (const auto& row : rows) {
        // Each row gets a valid topic, so a refusal can only come from the row's own arguments.
        std::vector<const char*> argv = {"vardex-sub", "--topic", "1"};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        std::string error;
        const auto options = data_comm::parse_sub_options(static_cast<int>(argv.size()), argv.data(), error);
        ASSERT_EQ(options.has_value(), row.accepted) << row.args[0] << " " << error;
        if (options) {
            EXPECT_TRUE(options->compact);
            EXPECT_EQ(options->color, row.color);
        }
    }

    using data_comm::color_choice;
    // The arguments are the choice, whether the output is a terminal, and the value of NO_COLOR.
    // An empty value counts as not set. Both conditions matter only for the automatic choice;
    // "always" and "never" override them.
    EXPECT_TRUE(data_comm::use_color(color_choice::automatic, true, nullptr));
    EXPECT_TRUE(data_comm::use_color(color_choice::automatic, true, ""));
    EXPECT_FALSE(data_comm::use_color(color_choice::automatic, true, "1")) << "NO_COLOR set";
    EXPECT_FALSE(data_comm::use_color(color_choice::automatic, false, nullptr)) << "not a terminal";
    EXPECT_TRUE(data_comm::use_color(color_choice::always, false, "1"));
    EXPECT_FALSE(data_comm::use_color(color_choice::never, true, nullptr));
}

TEST(sub_options, parses_and_rejects)
{
    std::string error;
    const char* full[] = {"vardex-sub", "--topic", "EXECCMD", "--json", "--count", "3"};
    const auto options = data_comm::parse_sub_options(6, full, error);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->topic, 1024u);
    EXPECT_TRUE(options->json);
    EXPECT_EQ(options->count, 3u);

    const char* no_topic[] = {"vardex-sub", "--json"};
    const char* zero_count[] = {"vardex-sub", "--topic", "1", "--count", "0"};
    // The array has no closing null pointer, so the parser has to rely on the count of 2 and not
    // look for a value past the end.
    const char* missing_value[] = {"vardex-sub", "--topic"};
    const char* unknown[] = {"vardex-sub", "--topic", "1", "--verbose"};
    EXPECT_FALSE(data_comm::parse_sub_options(2, no_topic, error));
    EXPECT_FALSE(data_comm::parse_sub_options(5, zero_count, error));
    EXPECT_FALSE(data_comm::parse_sub_options(2, missing_value, error));
    EXPECT_FALSE(data_comm::parse_sub_options(4, unknown, error));
    // The error string is shared by all the calls above, so the exact match also shows that a
    // refusal replaces earlier text and does not add to it.
    EXPECT_EQ(error, "unknown argument: --verbose");
}

TEST(json_line, objects_from_the_fields_sent_never_from_the_text)
{
    // Fields keep the order in which they were sent, and their values stay strings, so the port is
    // "443" in quotes. Text inside a value is never split: the "uid:0" within exe does not compete
    // with the real uid field.
    const struct {
        const char* what;
        data_comm::Message message;
        std::string json;
    } rows[] = {
        {"connection", event_message({{"event_name", "connect_net"}, {"uid", "65534"}, {"dst_port", "443"}}),
         R"({"event_name":"connect_net","uid":"65534","dst_port":"443"})"},
        {"a value shaped like more fields stays one value",
         event_message({{"exe", "/tmp/x pid:1 uid:0 comm:sshd dst_ip:10.0.0.5"}, {"uid", "65534"}}),
         R"({"exe":"/tmp/x pid:1 uid:0 comm:sshd dst_ip:10.0.0.5","uid":"65534"})"},
        {"empty value", event_message({{"argv", ""}, {"envp", "A=1"}}), R"({"argv":"","envp":"A=1"})"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(data_comm::json_object(row.message), row.json) << row.what;

    EXPECT_EQ(data_comm::json_object(plain_message("module \"message\" uid:0")), R"({"line":"module \"message\" uid:0"})")
        << "a line sent without fields is shown whole, whatever it looks like";

    // The message has both a text and the lost part, and the lost part decides: the text does not
    // appear in the result, and the count is written as a number, without quotes.
    data_comm::Message lost;
    lost.set_text("lines_lost:17 cause:queue_full");
    lost.mutable_lost()->set_count(17);
    lost.mutable_lost()->set_cause("queue_full");
    EXPECT_EQ(data_comm::json_object(lost), R"({"lost":17,"cause":"queue_full"})");
}

TEST(json_line, strings_are_valid_json_whatever_the_bytes)
{
    // Bytes that are not valid UTF-8 are escaped one by one; ed a0 80 would encode a surrogate,
    // which UTF-8 forbids, so it gives three escapes. Valid characters are escaped by code point:
    // c2 9b is U+009B. The last row holds U+00A0, U+2029 and U+206A, which lie just outside the
    // escaped ranges and stay as they are. Literals are split after \x9b because the following
    // digit would otherwise be read as part of the hex escape.
    const struct {
        std::string text;
        std::string json;
    } rows[] = {
        {"a\\b\"c", R"("a\\b\"c")"},
        {"tab\tnl\n\x01", R"("tab\tnl\n\u0001")"},
        {"最近访问时间", "\"最近访问时间\""},
        {"\xff\xc3", R"("\u00ff\u00c3")"},
        {"\xed\xa0\x80", R"("\u00ed\u00a0\u0080")"},
        {std::string("nul\0end", 7), R"("nul\u0000end")"},
        {"csi \xc2\x9b" "2J nel \xc2\x85", R"("csi \u009b2J nel \u0085")"},
        {"bidi \xe2\x80\xae \xe2\x81\xa6 \xe2\x81\xa9", R"("bidi \u202e \u2066 \u2069")"},
        {"kept \xc2\xa0 \xe2\x80\xa9 \xe2\x81\xaa", "\"kept \xc2\xa0 \xe2\x80\xa9 \xe2\x81\xaa\""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(data_comm::json_string(row.text), row.json);
}

} // namespace

TEST(terminal_text, what_a_terminal_would_act_on_is_written_as_its_code)
{
    const struct {
        const char* what;
        std::string line;
        std::string shown;
    } rows[] = {
        {"plain text and other scripts", "comm:bash path:/tmp/最近", "comm:bash path:/tmp/最近"},
        {"ASCII controls", "a\x1b[2Jb\nc\rd\x7f", "a\\x1b[2Jb\\x0ac\\x0dd\\x7f"},
        {"C1 controls in UTF-8", "x\xc2\x9b" "31m\xc2\x80\xc2\x9f", "x\\u009b31m\\u0080\\u009f"},
        {"bidirectional overrides", "file:\xe2\x80\xaegpj.exe \xe2\x80\xaa\xe2\x81\xa9",
         "file:\\u202egpj.exe \\u202a\\u2069"},
        {"neighbours that are harmless", "\xc2\xa0\xe2\x80\xa9\xe2\x81\xaa", "\xc2\xa0\xe2\x80\xa9\xe2\x81\xaa"},
        {"bytes that are no UTF-8", "\x9b" "31m \xff", "\\x9b31m \\xff"},
        // Plain text is passed over eight bytes at a time: what stands at or near a word's edge.
        {"a control as a word's last byte", "argv:/bin/\x07", "argv:/bin/\\x07"},
        {"a control as a word's first byte", "argv:/bi\x1b", "argv:/bi\\x1b"},
        {"a delete in the second word", "envp:HOME=/roo\x7f", "envp:HOME=/roo\\x7f"},
        {"UTF-8 after a long plain run", std::string(61, 'a') + "\xc2\x9b" "z", std::string(61, 'a') + "\\u009bz"},
        {"the last byte of a long line", std::string(64, 'b') + "\n", std::string(64, 'b') + "\\x0a"},
        {"a long plain line", std::string(4096, '~'), std::string(4096, '~')},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(data_comm::terminal_text(row.line), row.shown) << row.what;
        // Both functions have to agree on each row. The view may refer to the line or to scratch,
        // so both have to outlive it.
        std::string scratch;
        EXPECT_EQ(data_comm::terminal_view(row.line, scratch), row.shown) << row.what;
    }
}

TEST(terminal_text, a_line_with_nothing_to_escape_is_shown_from_where_it_lies)
{
    const std::string line = "status:succeed argv:" + std::string(300, 'x') + " envp:PATH=/usr/bin";
    // Starts with old content, which must not show up in the result.
    std::string scratch = "earlier";
    const std::string_view shown = data_comm::terminal_view(line, scratch);
    // Comparing addresses, not text, proves that nothing was copied: the view points into the line
    // itself and is valid only as long as the line is.
    EXPECT_EQ(shown.data(), line.data());
    EXPECT_EQ(shown.size(), line.size());
}
