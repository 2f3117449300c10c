#include "grpc_comm/vardex-sub/event_fields.hpp"
#include "grpc_comm/vardex-sub/json_line.hpp"
#include "grpc_comm/vardex-sub/terminal_text.hpp"
#include "grpc_comm/vardex-sub/sub_options.hpp"
#include "grpc_comm/vardex-sub/topic_mask.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace {

using data_comm::parse_topic_mask;

TEST(topic_mask, numbers_and_type_names)
{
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
    const char* missing_value[] = {"vardex-sub", "--topic"};
    const char* unknown[] = {"vardex-sub", "--topic", "1", "--verbose"};
    EXPECT_FALSE(data_comm::parse_sub_options(2, no_topic, error));
    EXPECT_FALSE(data_comm::parse_sub_options(5, zero_count, error));
    EXPECT_FALSE(data_comm::parse_sub_options(2, missing_value, error));
    EXPECT_FALSE(data_comm::parse_sub_options(4, unknown, error));
    EXPECT_EQ(error, "unknown argument: --verbose");
}

const std::string common =
    "status:succeed timestamp:20261215.13:01:02 event_name:NAME exe:/usr/bin/my tool pid:10 tgid:10 pgid:9 "
    "uid:0 gid:0 comm:my tool sid:8 ppid:1 pcomm:systemd nodename:host pns:4026531836 root_pns:4026531836";

std::string with_event(std::string line, const std::string& event)
{
    line.replace(line.find("NAME"), 4, event);
    return line;
}

std::map<std::string, std::string> fields_of(const std::string& line)
{
    std::map<std::string, std::string> fields;
    for (const auto& [label, value] : data_comm::split_event_line(line))
        fields.emplace(std::string(label), std::string(value));
    return fields;
}

TEST(event_fields, every_kind_of_line_keeps_values_with_spaces_whole)
{
    const struct {
        const char* what;
        std::string line;
        std::map<std::string, std::string> expected; // a selection of fields
        std::size_t count;
    } rows[] = {
        {"command line",
         with_event(common, "execve_cmd") +
             " filename:/usr/bin/python3 argv:python3 -c print(1) name:x envp:PWD=/root HOME=/root",
         {{"exe", "/usr/bin/my tool"}, {"comm", "my tool"}, {"argv", "python3 -c print(1) name:x"},
          {"envp", "PWD=/root HOME=/root"}},
         19},
        {"process creation",
         with_event(common, "createprocess_exec") +
             " umask:0022 tracer_pid:0 cgroup_ns:1 ipc_ns:2 mnt_ns:3 user_ns:4 uts_ns:5 time_ns:6"
             " cwd:/home/a b root:/ bprm_file:/usr/bin/ls",
         {{"umask", "0022"}, {"cwd", "/home/a b"}, {"root", "/"}, {"bprm_file", "/usr/bin/ls"}},
         27},
        {"credential change without links",
         with_event(common, "setprocessattr") +
             " umask:0000 tracer_pid:0 cgroup_ns:1 ipc_ns:2 mnt_ns:3 user_ns:4 uts_ns:5 time_ns:6"
             " new_uid:1000 new_gid:1000 old_uid:0 old_gid:0",
         {{"time_ns", "6"}, {"new_uid", "1000"}, {"old_gid", "0"}},
         28},
        {"file line", with_event(common, "readfile") + " filename:/tmp/a file name:x",
         {{"filename", "/tmp/a file name:x"}}, 17},
        {"attribute line",
         with_event(common, "setfileattr") + " filename:/tmp/a b name:chmod new_value:rwxr--r-- old_value:rw-r--r--",
         {{"filename", "/tmp/a b"}, {"name", "chmod"}, {"new_value", "rwxr--r--"}, {"old_value", "rw-r--r--"}},
         20},
        {"attribute line without values", with_event(common, "setfileattr") + " filename:/tmp/a name:user.x",
         {{"name", "user.x"}}, 18},
        {"outgoing connection",
         "timestamp:20261215.13:01:02 event_name:connect_net exe:/usr/bin/curl pid:1 tgid:1 pgid:1 uid:0 gid:0 "
         "comm:curl sid:1 ppid:1 pcomm:bash nodename:h pns:1 root_pns:1 dst_ip:10.0.0.1 dst_port:443 protocol:TCP",
         {{"dst_ip", "10.0.0.1"}, {"protocol", "TCP"}},
         18},
        {"incoming connection",
         "timestamp:20261215.13:01:02 event_name:port_accessed accessed_port:53 src_ip:10.0.0.1 protocol:UDP",
         {{"accessed_port", "53"}, {"src_ip", "10.0.0.1"}},
         5},
    };
    for (const auto& row : rows) {
        const auto fields = fields_of(row.line);
        EXPECT_EQ(data_comm::split_event_line(row.line).size(), row.count) << row.what;
        for (const auto& [label, value] : row.expected) {
            ASSERT_TRUE(fields.contains(label)) << row.what << ": " << label;
            EXPECT_EQ(fields.at(label), value) << row.what << ": " << label;
        }
    }
}

TEST(event_fields, other_texts_are_no_event_lines)
{
    for (const char* text : {"8200", "undefined type for ebpf_event", "kernel module says: hi", "", "status:",
                             "status:succeed timestamp:x"})
        EXPECT_TRUE(data_comm::split_event_line(text).empty()) << text;
}

TEST(json_line, objects_and_escaping)
{
    EXPECT_EQ(data_comm::json_object("timestamp:1 event_name:port_accessed accessed_port:53 src_ip:1.2.3.4 "
                                     "protocol:UDP"),
              R"({"timestamp":"1","event_name":"port_accessed","accessed_port":"53","src_ip":"1.2.3.4",)"
              R"("protocol":"UDP"})");
    EXPECT_EQ(data_comm::json_object("module \"message\""), R"({"line":"module \"message\""})");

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
    };
    for (const auto& row : rows)
        EXPECT_EQ(data_comm::terminal_text(row.line), row.shown) << row.what;
}
