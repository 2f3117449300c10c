/*
 * Checks the lines for outbound connects and inbound port accesses, along with the conversions of
 * addresses and protocol numbers into text. Addresses go into the records as raw bytes in network
 * order, built by address and set_ipv6, while ports are plain numbers. The record tests give the
 * two ends of a connection different addresses, so a line that took the wrong end fails.
 */
#include "ebpf-agent/render/network_lines.hpp"
#include "ebpf-agent/text/address_text.hpp"

#include "event_builder.hpp"
#include "render_fixture.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace vardex::agent::test {

using render::protocol_name;
using render::render_connect;
using render::render_port_access;
using text::ipv4_text;
using text::ipv6_text;

namespace {

using network_lines_test = render_fixture;

std::uint32_t address(unsigned char a, unsigned char b, unsigned char c, unsigned char d)
{
    const unsigned char bytes[4] = {a, b, c, d};
    std::uint32_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

TEST(ipv4_text, writes_the_octets_from_the_lowest_address_up)
{
    EXPECT_EQ(ipv4_text(address(192, 168, 1, 10)), "192.168.1.10");
    EXPECT_EQ(ipv4_text(0), "0.0.0.0");
    EXPECT_EQ(ipv4_text(address(255, 255, 255, 255)), "255.255.255.255");
    EXPECT_EQ(ipv4_text(address(10, 0, 0, 1)), "10.0.0.1");
}

// The IPv6 address in its 16 bytes, from the text inet_pton reads.
void set_ipv6(std::uint8_t (&field)[16], const char* text)
{
    // ASSERT_EQ leaves only this helper when the text cannot be read, which needs a void function;
    // the calling test goes on.
    ASSERT_EQ(::inet_pton(AF_INET6, text, field), 1) << text;
}

TEST(ipv6_text, writes_the_shortest_standard_form)
{
    // Leading zeros go, and the longest run of zero groups becomes a double colon:
    // fe80:0:0:0:1:0:0:2 shortens its run of three and spells out its run of two. A mapped IPv4
    // address keeps its dotted form.
    const struct {
        const char* written; // as a user may type it
        const char* text;
    } rows[] = {
        {"0:0:0:0:0:0:0:1", "::1"},
        {"2001:0db8:0:0:0:0:0:0005", "2001:db8::5"},
        {"::ffff:127.0.0.1", "::ffff:127.0.0.1"},
        {"fe80::1:0:0:2", "fe80::1:0:0:2"},
        {"::", "::"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    };
    for (const auto& row : rows) {
        std::uint8_t address[16];
        set_ipv6(address, row.written);
        EXPECT_EQ(ipv6_text(address), row.text) << row.written;
    }
}

TEST(protocol_name, known_numbers_and_unknown)
{
    // Numbers outside the four known ones share one name, including 0 and 255, the ends of the
    // 8-bit range.
    const struct {
        std::uint8_t number;
        const char* name;
    } rows[] = {{6, "TCP"}, {17, "UDP"}, {1, "ICMP"}, {132, "SCTP"}, {2, "UNKNOWN"}, {0, "UNKNOWN"}, {255, "UNKNOWN"}};
    for (const auto& row : rows)
        EXPECT_EQ(protocol_name(row.number), row.name) << int(row.number);
}

TEST_F(network_lines_test, outbound_line_has_its_own_head_and_the_destination)
{
    event_builder record(CONNECTNET, "connect_net");
    record.pid(4194300).comm("nc").exe("/usr/bin/nc.openbsd").with([](ebpf_event& e) {
        e.net_info.dst_ip = address(203, 0, 113, 5);
        // The source address and the failed status are set but have no place in the expected line.
        e.net_info.src_ip = address(10, 0, 0, 2);
        e.net_info.dst_port = 443;
        e.net_info.protocol = 6;
        set_field(e.status, "failed");
    });
    EXPECT_EQ(render_connect(record.event(), now()).text,
              "timestamp:20260304.05:06:07 event_name:connect_net exe:/usr/bin/nc.openbsd pid:4194300 tgid:4194300 pgid:4194300 "
              "uid:1000 gid:1001 comm:nc sid:77 ppid:66 pcomm:sshd nodename:host1 pns:4026531836 root_pns:4026531835 "
              "dst_ip:203.0.113.5 dst_port:443 protocol:TCP");

    record.with([](ebpf_event& e) { e.net_info.protocol = 2; });
    EXPECT_TRUE(render_connect(record.event(), now()).text.ends_with(" dst_port:443 protocol:UNKNOWN"));
}

TEST_F(network_lines_test, inbound_line_names_port_sender_and_protocol_only)
{
    event_builder record(ACCESSPORT, "port_accessed");
    record.with([](ebpf_event& e) {
        e.net_info.src_ip = address(10, 0, 0, 1);
        e.net_info.dst_ip = address(10, 0, 0, 9);
        e.net_info.src_port = 40000;
        e.net_info.dst_port = 53;
        e.net_info.protocol = 17;
    });
    EXPECT_EQ(render_port_access(record.event(), now()).text,
              "timestamp:20260304.05:06:07 event_name:port_accessed accessed_port:53 src_ip:10.0.0.1 protocol:UDP");
}

// An IPv6 record gives the line an IPv4 one gives, with the address in IPv6 text, in the line
// and in its fields alike; what stays in the IPv4 fields of the record is not read.
TEST_F(network_lines_test, ipv6_records_give_the_same_lines_with_ipv6_text)
{
    const struct {
        const char* what;
        int type;
        const char* name;
        const char* address; // the peer: destination of a connect, source of an inbound request
        const char* line_end;
    } rows[] = {
        {"connect over ::1", CONNECTNET, "connect_net", "::1", " dst_ip:::1 dst_port:443 protocol:TCP"},
        {"connect to a v4-mapped peer", CONNECTNET, "connect_net", "::ffff:127.0.0.1",
         " dst_ip:::ffff:127.0.0.1 dst_port:443 protocol:TCP"},
        {"inbound request", ACCESSPORT, "port_accessed", "2001:db8::5",
         "event_name:port_accessed accessed_port:443 src_ip:2001:db8::5 protocol:TCP"},
    };
    for (const auto& row : rows) {
        event_builder record(row.type, row.name);
        record.comm("nc").exe("/usr/bin/nc").with([&row](ebpf_event& e) {
            // With ipv6 set to 1 these two must be ignored, so neither may turn up in the line.
            e.net_info.src_ip = address(10, 0, 0, 2);
            e.net_info.dst_ip = address(10, 0, 0, 3);
            e.net_info.dst_port = 443;
            e.net_info.protocol = 6;
            e.net_info.ipv6 = 1;
            // The peer goes on the side the line reports, dst for a connect and src for an access;
            // the other side gets fe80::9, which must not be shown.
            set_ipv6(row.type == CONNECTNET ? e.net6.dst : e.net6.src, row.address);
            set_ipv6(row.type == CONNECTNET ? e.net6.src : e.net6.dst, "fe80::9");
        });
        const libs::event_line line =
            row.type == CONNECTNET ? render_connect(record.event(), now()) : render_port_access(record.event(), now());
        EXPECT_TRUE(line.text.ends_with(row.line_end)) << row.what << ": " << line.text;
        const char* label = row.type == CONNECTNET ? "dst_ip" : "src_ip";
        // In dst_ip:::1 the first colon ends the label and the value is ::1; the spans give the
        // two apart. Without the count, a line that lacked the field would pass the loop
        // unnoticed.
        int found = 0;
        for (const libs::field_span& field : line.fields)
            if (line.label(field) == label) {
                EXPECT_EQ(line.value(field), row.address) << row.what;
                ++found;
            }
        EXPECT_EQ(found, 1) << row.what;
    }
}

} // namespace
} // namespace vardex::agent::test
