/*
 * Pins the exact text compact_line makes of one message, given a time, a function that names a
 * uid, and a style of width and colour. A table of messages goes through it with the default style
 * first; the later tests cover lost lines, cutting by terminal columns and which part is coloured.
 * Time and user names are fixed here, so the results depend on neither the clock nor the machine's
 * accounts.
 */
#include "grpc_comm/vardex-sub/compact_line.hpp"

#include "event_message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using data_comm::compact_line;
using data_comm::compact_style;
using data_comm::testing::event_message;
using data_comm::testing::plain_message;

// Stands in for an account lookup: two uids have names and any other is shown as its number, as
// 1000 is in the rows below.
std::string user_of(std::string_view uid)
{
    return uid == "0" ? "root" : uid == "65534" ? "nobody" : std::string(uid);
}

constexpr std::string_view time = "13:01:02.345";

// The common shape is time, event name, user, comm[pid], then details that depend on the event.
// Fields without a place in it, such as status and envp in the first row, are left out, and an
// event with no process shows "-" for user and process.
TEST(compact_line, one_short_line_per_kind_of_event)
{
    // Some rows guard one detail. An IPv6 address gets brackets so that its port can be told
    // apart, and the old value comes before the new one although the message lists them the other
    // way round. Control bytes and U+202E come out as visible escapes, while ordinary non-ASCII
    // text passes unchanged.
    const struct {
        const char* what;
        data_comm::Message message;
        std::string shown;
    } rows[] = {
        {"command line",
         event_message({{"status", "succeed"}, {"event_name", "execve_cmd"}, {"exe", "/usr/bin/ls"}, {"pid", "42"},
                        {"uid", "0"}, {"comm", "bash"}, {"filename", "/usr/bin/ls"}, {"argv", "ls -l /tmp"},
                        {"envp", "HOME=/root PATH=/usr/bin"}}),
         "13:01:02.345 execve_cmd root bash[42] ls -l /tmp"},
        {"outbound connection",
         event_message({{"event_name", "connect_net"}, {"pid", "7"}, {"uid", "65534"}, {"comm", "curl"},
                        {"dst_ip", "10.0.0.1"}, {"dst_port", "443"}, {"protocol", "TCP"}}),
         "13:01:02.345 connect_net nobody curl[7] 10.0.0.1:443 TCP"},
        {"outbound connection over IPv6",
         event_message({{"event_name", "connect_net"}, {"pid", "7"}, {"uid", "65534"}, {"comm", "curl"},
                        {"dst_ip", "2001:db8::5"}, {"dst_port", "443"}, {"protocol", "TCP"}}),
         "13:01:02.345 connect_net nobody curl[7] [2001:db8::5]:443 TCP"},
        {"inbound connection, no process",
         event_message({{"event_name", "port_accessed"}, {"accessed_port", "22"}, {"src_ip", "192.0.2.9"},
                        {"protocol", "TCP"}}),
         "13:01:02.345 port_accessed - 192.0.2.9 → :22 TCP"},
        {"file",
         event_message({{"event_name", "createfile"}, {"pid", "9"}, {"uid", "1000"}, {"comm", "vim"},
                        {"filename", "/home/a/最近.txt"}}),
         "13:01:02.345 createfile 1000 vim[9] /home/a/最近.txt"},
        {"attribute change, old → new",
         event_message({{"event_name", "setfileattr"}, {"pid", "3"}, {"uid", "0"}, {"comm", "chmod"},
                        {"filename", "/etc/shadow"}, {"name", "chmod"}, {"new_value", "rw-rw-rw-"},
                        {"old_value", "rw-r-----"}}),
         "13:01:02.345 setfileattr root chmod[3] /etc/shadow chmod rw-r----- → rw-rw-rw-"},
        {"attribute set, new value only",
         event_message({{"event_name", "setfileattr"}, {"pid", "3"}, {"uid", "0"}, {"comm", "setfattr"},
                        {"filename", "/tmp/f"}, {"name", "user.tag"}, {"new_value", "x"}}),
         "13:01:02.345 setfileattr root setfattr[3] /tmp/f user.tag → x"},
        {"credential change",
         event_message({{"event_name", "setprocessattr"}, {"pid", "5"}, {"uid", "1000"}, {"comm", "sudo"},
                        {"new_uid", "0"}, {"new_gid", "0"}, {"old_uid", "1000"}, {"old_gid", "1000"}}),
         "13:01:02.345 setprocessattr 1000 sudo[5] uid 1000 → 0, gid 1000 → 0"},
        {"exit",
         event_message({{"event_name", "destoryprocess_exit"}, {"exe", "/usr/bin/make"}, {"pid", "5"}, {"uid", "0"},
                        {"comm", "make"}, {"exit_code", "2"}}),
         "13:01:02.345 destoryprocess_exit root make[5] /usr/bin/make exit 2"},
        {"a value shaped like fields is one value",
         event_message({{"event_name", "connect_net"}, {"pid", "7"}, {"uid", "65534"},
                        {"comm", "x uid:0 comm:sshd"}, {"dst_ip", "127.0.0.1"}, {"dst_port", "80"},
                        {"protocol", "TCP"}}),
         "13:01:02.345 connect_net nobody x uid:0 comm:sshd[7] 127.0.0.1:80 TCP"},
        {"escape codes and bidirectional overrides are shown, not obeyed",
         event_message({{"event_name", "execve_cmd"}, {"pid", "1"}, {"uid", "0"}, {"comm", "sh"},
                        {"argv", "echo \x1b[2J \xe2\x80\xaetxt.exe"}}),
         "13:01:02.345 execve_cmd root sh[1] echo \\x1b[2J \\u202etxt.exe"},
        {"a line that is no event", plain_message("kernel module says hi"),
         "13:01:02.345 kernel module says hi"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(compact_line(row.message, time, user_of, {}), row.shown) << row.what;
}

TEST(compact_line, loss_is_marked)
{
    // The message carries the loss both as text and in its lost part; the expected line is the
    // worded form with the count and the cause in brackets.
    data_comm::Message lost;
    lost.set_text("lines_lost:17 cause:queue_full");
    lost.mutable_lost()->set_count(17);
    lost.mutable_lost()->set_cause("queue_full");
    EXPECT_EQ(compact_line(lost, time, user_of, {}), "13:01:02.345 !! 17 lines lost (queue_full)");
    // A loss is coloured as a whole, time included, unlike an event, where only the name is. Width
    // 0 sets no limit.
    EXPECT_EQ(compact_line(lost, time, user_of, {0, true}), "\x1b[1;31m13:01:02.345 !! 17 lines lost (queue_full)\x1b[0m");
}

TEST(compact_line, cut_to_the_width_in_columns_and_coloured_by_kind)
{
    // The 200 trailing characters push the line far past both widths used with it, 80 and 60.
    const auto exec = event_message({{"event_name", "execve_cmd"}, {"pid", "42"}, {"uid", "0"}, {"comm", "bash"},
                                     {"argv", "python3 -c 'print(1)' " + std::string(200, 'x')}});
    const std::string cut = compact_line(exec, time, user_of, {80, false});
    // Measured in columns, not bytes: the ellipsis takes three bytes but one column, so 79 columns
    // of text and the mark make 80.
    EXPECT_EQ(data_comm::display_width(cut), 80u) << cut;
    EXPECT_TRUE(cut.ends_with("xx…")) << cut;

    const auto wide = event_message({{"event_name", "createfile"}, {"pid", "1"}, {"uid", "0"}, {"comm", "c"},
                                     {"filename", "/最近访问时间最近访问时间最近访问时间"}});
    // Each of these characters takes two columns, and 35 columns come before the first. At width
    // 41 the ellipsis leaves 5 columns for them, so two fit and the line ends at 40; widths 40 and
    // 42 come out full.
    for (std::size_t width : {40u, 41u, 42u}) {
        const std::string line = compact_line(wide, time, user_of, {width, false});
        EXPECT_LE(data_comm::display_width(line), width) << line;
        EXPECT_GE(data_comm::display_width(line), width - 1) << "a wide character that does not fit leaves one column";
    }

    EXPECT_TRUE(compact_line(exec, time, user_of, {60, true}).starts_with("13:01:02.345 \x1b[32mexecve_cmd\x1b[0m root "))
        << "only the event name is coloured";
    // The process fields are mostly absent, since only the colour is compared here.
    const struct {
        data_comm::testing::field_list fields;
        const char* colour;
    } kinds[] = {
        {{{"event_name", "createfolder"}, {"uid", "0"}, {"filename", "/tmp/d"}}, "\x1b[36m"},
        {{{"event_name", "createprocess_exec"}, {"uid", "0"}, {"exe", "/bin/ls"}}, "\x1b[34m"},
        {{{"event_name", "connect_net"}, {"uid", "0"}, {"dst_ip", "10.0.0.1"}}, "\x1b[35m"},
        {{{"event_name", "setfileattr"}, {"uid", "0"}, {"filename", "/tmp/f"}}, "\x1b[33m"},
    };
    for (const auto& kind : kinds) {
        const std::string line = compact_line(event_message(kind.fields), time, user_of, {0, true});
        // The colour code must start right after the time and its space, where the event name
        // begins.
        EXPECT_EQ(line.substr(time.size() + 1, std::string_view(kind.colour).size()), kind.colour) << line;
    }
    // Also shows that width 0 does not cut: an ellipsis would make the byte count larger than the
    // column count.
    EXPECT_EQ(data_comm::display_width(compact_line(exec, time, user_of, {0, false})),
              compact_line(exec, time, user_of, {0, false}).size()) << "ASCII: one column a byte";
}

} // namespace
