#include "ebpf-agent/render/network_lines.hpp"
#include "ebpf-agent/text/address_text.hpp"

#include "event_builder.hpp"
#include "render_fixture.hpp"

#include <cstring>

namespace vardex::agent::test {

using render::protocol_name;
using render::render_connect;
using render::render_port_access;
using text::ipv4_text;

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

TEST(protocol_name, known_numbers_and_unknown)
{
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

} // namespace
} // namespace vardex::agent::test
