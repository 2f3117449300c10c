// Records of the network object, triggered by real loopback traffic. Inbound
// records carry no process header, so they are kept by a callback of their own.
#include "captured_output.hpp"
#include "ebpf-agent/probes/probe_objects.hpp"
#include "event_collector.hpp"
#include "host_facts.hpp"
#include "kernel_support.hpp"
#include "loopback_alias.hpp"
#include "ebpf-agent/pipeline/record_expander.hpp"
#include "ebpf-agent/render/network_lines.hpp"
#include "ebpf-agent/text/address_text.hpp"
#include "running_loader.hpp"
#include "storm_support.hpp"
#include "tracefs.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace probe_test;

namespace {

constexpr const char* alias_ip = loopback_alias_ip;
constexpr const char* alias_ipv6 = loopback_alias_ipv6;

// Guards the vector below: the loader's thread appends to it while the test thread scans or clears
// it. SetUp does not empty the vector, so records of earlier tests stay in it and readers pick
// theirs by destination port.
std::mutex inbound_lock;
std::vector<ebpf_event> inbound;

// Takes a sample off the ring and sorts it by type. Inbound records are copied into the local
// vector; other samples, including those the expander returns null for, go to collect_sample,
// which feeds the wait_for_events side of the tests.
int net_sample(void* context, void* data, size_t size) {
  static vardex::agent::pipeline::record_expander expander;  // the network loader's thread only
  const ebpf_event* event = expander.expand(data, size);
  if (event != nullptr && event->type == ACCESSPORT) {
    std::lock_guard guard(inbound_lock);
    inbound.push_back(*event);
    return 0;
  }
  // The raw sample is passed on, not the expanded event, so collect_sample starts from the same
  // bytes as this callback did.
  return collect_sample(context, data, size);
}

// Inbound records to this local port (host order), waiting up to `limit`.
std::vector<ebpf_event> inbound_to(uint16_t port, size_t count = 1,
                                   std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  // Polls every 50 ms. The deadline is tested after a scan, so even a limit of zero looks once.
  // The result may hold more than `count` records, or fewer after a timeout, and the caller has to
  // check its size. With a count of 1 it returns at the first match, so proving there is no
  // duplicate takes a pause and a second call.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Started afresh on each pass, because the whole vector is scanned again and records found
    // earlier would otherwise be counted twice.
    std::vector<ebpf_event> found;
    {
      // The lock is dropped before the sleep, so the callback can append between two passes.
      std::lock_guard guard(inbound_lock);
      for (const ebpf_event& e : inbound)
        if (e.net_info.dst_port == port) found.push_back(e);
    }
    if (found.size() >= count || std::chrono::steady_clock::now() >= deadline) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Gives the address in network byte order, the form the records' src_ip and dst_ip are compared
// in. Text that is not an IPv4 address leaves the zeroed value, 0.0.0.0.
uint32_t ip(const char* text) {
  in_addr address = {};
  inet_pton(AF_INET, text, &address);
  return address.s_addr;
}

sockaddr_in endpoint(const char* address, uint16_t port) {
  sockaddr_in where = {};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  where.sin_addr.s_addr = ip(address);
  return where;
}

// Host byte order, as the ports in net_info are compared. This is how the tests learn which port
// the kernel chose after a bind to port 0 or a connect.
uint16_t local_port(int fd) {
  sockaddr_in where = {};
  socklen_t length = sizeof(where);
  getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
  return ntohs(where.sin_port);
}

// A socket of this type bound to address:port (0: any port).
int bound_socket(int type, const char* address, uint16_t port = 0) {
  const int fd = socket(AF_INET, type, 0);
  const int on = 1;
  // Has to come before bind, which is where the option takes effect.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  const sockaddr_in where = endpoint(address, port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof(where)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Port 0 lets the kernel pick a free port, which then identifies the records of one test. The
// kernel completes handshakes into the backlog by itself, so a blocking connect succeeds without
// anyone calling accept, and several tests rely on that.
int listener(const char* address) {
  const int fd = bound_socket(SOCK_STREAM, address);
  listen(fd, 8);
  return fd;
}

// The first parameter is the socket type, SOCK_STREAM or SOCK_DGRAM; the family is fixed to IPv4.
// For a datagram socket connect only records the peer and sends no packet. On failure the socket
// is closed and -1 returned, so a test that needs the refused socket afterwards has to make its
// own.
int connect_to(int family_fd_type, const sockaddr_in& where) {
  const int fd = socket(AF_INET, family_fd_type, 0);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof(where)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Any IPv4 or IPv6 address with a port, as the socket calls take it.
struct any_endpoint {
  // Large and aligned enough for either family, which is what allows the casts to sockaddr_in and
  // sockaddr_in6 in endpoint_of.
  sockaddr_storage address = {};
  socklen_t length = 0;
  int family = AF_UNSPEC;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

any_endpoint endpoint_of(const char* text, uint16_t port) {
  any_endpoint where;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&where.address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&where.address);
  if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
    v4->sin_family = where.family = AF_INET;
    v4->sin_port = htons(port);
    where.length = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
    v6->sin6_family = where.family = AF_INET6;
    v6->sin6_port = htons(port);
    where.length = sizeof(sockaddr_in6);
  }
  return where;
}

uint16_t any_local_port(int fd) {
  any_endpoint where;
  where.length = sizeof(where.address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&where.address), &where.length);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&where.address)->sin_port);  // same place in sockaddr_in6
}

// A socket of `family` and type bound to address (0: any port); -1 when it cannot be.
int bound_any(int family, int type, const char* address, uint16_t port = 0) {
  const int fd = socket(family, type, 0);
  const any_endpoint where = endpoint_of(address, port);
  // Unlike bound_socket this sets no SO_REUSEADDR, so a port already in use makes the bind fail.
  // Callers depend on the -1 to leave out their port 53 cases.
  if (fd >= 0 && bind(fd, where.get(), where.length) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Whether this host has ::1 (IPv6 may be disabled).
bool host_has_ipv6_loopback() {
  // Binding ::1 fails both when the kernel offers no IPv6 sockets and when lo lacks the address,
  // so one attempt covers both.
  const int fd = bound_any(AF_INET6, SOCK_STREAM, "::1");
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The value of one field of a rendered line.
std::string line_field(const vardex::libs::event_line& line, std::string_view label) {
  // The first field with this label wins. A missing one yields text such as "(no dst_ip)", so the
  // comparison in the test fails with a readable message.
  for (const vardex::libs::field_span& field : line.fields)
    if (line.label(field) == label) return std::string(line.value(field));
  return "(no " + std::string(label) + ")";
}

event_predicate connect_record(uint16_t dst_port, uint8_t protocol) {
  // Captures by value, because the predicate is used after this function has returned. The port is
  // in host order and the protocol is the IP number, 6 for TCP and 17 for UDP. Since the kernel
  // picks most ports, port and protocol together are enough to find the record of one connection.
  return [=](const ebpf_event& e) {
    return FIELD_TEXT(e.event_name) == EVENT_CONNECT_NET && e.net_info.dst_port == dst_port &&
           e.net_info.protocol == protocol;
  };
}

// True when `program` is served by its tracepoint alternative here.
bool served_by_alternative(const char* program) {
  // Only the first serving name is compared. An empty list, meaning nothing serves the program,
  // counts as false and not as an alternative.
  const std::vector<std::string> serving = serving_programs("net", program);
  return !serving.empty() && serving.front() != program;
}

bool has_line(const std::string& text, const std::string& line) {
  // The added newlines make this match whole lines, the first one included: in "a\nbc\n" the line
  // "bc" is found but "b" is not. A last line that does not yet end in a newline is not found
  // either.
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Waits up to two seconds and takes the datagram off the queue, so a second call waits for the
// next one. The senders use one-byte payloads; an empty datagram would return 0 and look like a
// timeout.
bool datagram_arrives(int receiver) {
  timeval wait = {2, 0};
  setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  char buffer[16];
  return recv(receiver, buffer, sizeof(buffer), 0) > 0;
}

// One loader and one alias serve the whole suite, as loading the object for each test would be
// slow. SetUpTestSuite leaves the reason in not_loadable when the probes cannot run, and SetUp
// turns it into a skip. The topic mask and the collected events are also shared between tests, so
// SetUp resets both.
class NetProbes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mount_tracefs();
    if (serving_programs("net", "tcp_connect").empty()) {
      not_loadable = unsupported_reason("net", "tcp_connect");
      return;
    }
    loader = std::make_unique<running_loader>(vardex::agent::probes::net_probes, 4 << 20,
                                              vardex::agent::probes::ring_consumer{net_sample});
    if (!wait_for_loaded_object()) {
      not_loadable = "the network object did not load";
      return;
    }
    // Created only once the object has loaded. On a host where setup returned earlier the pointer
    // stays null, which alias_added() allows for.
    alias = std::make_unique<loopback_alias>();
    const int server = listener("127.0.0.1");
    const sockaddr_in where = endpoint("127.0.0.1", local_port(server));
    // A loaded object does not yet prove that its records arrive, so connects are repeated until
    // one is reported. With 200 ms per wait the 100 attempts give the probes about 20 seconds. The
    // predicate matches on the listener's port, so a late record of an earlier attempt also ends
    // the loop.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const int client = connect_to(SOCK_STREAM, where);
      close(client);
      if (!wait_for_events(connect_record(ntohs(where.sin_port), 6), 1, std::chrono::milliseconds(200)).empty()) {
        close(server);
        return;
      }
    }
    close(server);
    not_loadable = "no connect record arrived";
  }
  static void TearDownTestSuite() {
    // The loader is null when setup gave up before creating it. Otherwise a clean finish is itself
    // part of what the suite checks.
    if (loader) {
      EXPECT_EQ(loader->finish(), 0);
    }
    loader.reset();
    alias.reset();
  }
  void SetUp() override {
    if (!not_loadable.empty()) GTEST_SKIP() << "the network probes cannot run here: " << not_loadable;
    // Tests narrow the mask, some down to 0, and it stays that way in the shared object. Without
    // this reset the next test would miss its records.
    ASSERT_EQ(set_topic_mask(TOPIC_MASK_ALL), 1);
    clear_events();
  }

  static std::unique_ptr<running_loader> loader;
  static std::string not_loadable;
  static bool alias_added() { return alias && alias->added(); }

  static std::unique_ptr<loopback_alias> alias;
};

std::unique_ptr<running_loader> NetProbes::loader;
std::string NetProbes::not_loadable;
std::unique_ptr<loopback_alias> NetProbes::alias;

TEST_F(NetProbes, TcpConnectIsReportedWithEveryTopicOff) {
  // Turns every topic off. The connect must still be reported, while the same connection's inbound
  // request, checked at the end, must not be.
  ASSERT_EQ(set_topic_mask(0), 1);
  const int server = listener("127.0.0.1");
  const uint16_t port = local_port(server);
  const int client = connect_to(SOCK_STREAM, endpoint("127.0.0.1", port));
  ASSERT_GE(client, 0);
  struct stat socket_info = {};
  // fstat on a socket gives its inode number, which ties the record to this very socket and not
  // just to its port.
  fstat(client, &socket_info);
  const auto found = wait_for_events(connect_record(port, 6));
  ASSERT_EQ(found.size(), 1u);
  const ebpf_event& e = found[0];
  EXPECT_EQ(e.type, CONNECTNET);
  EXPECT_EQ(FIELD_TEXT(e.status), "");
  EXPECT_EQ(e.net_info.dst_ip, ip("127.0.0.1"));
  EXPECT_EQ(e.net_info.src_ip, ip("127.0.0.1"));
  EXPECT_EQ(e.net_info.src_port, local_port(client));
  EXPECT_EQ(e.finfo.inode, socket_info.st_ino);
  // The connecting task, which is this process: the network object has no own-process filter.
  EXPECT_EQ(e.pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(e.tgid, e.pid);
  EXPECT_EQ(e.ppid, static_cast<uint32_t>(getppid()));
  EXPECT_EQ(FIELD_TEXT(e.comm), process_comm(getpid()));
  EXPECT_EQ(FIELD_TEXT(e.nodename), node_name());
  close(client);
  close(server);
  EXPECT_TRUE(inbound_to(port, 1, std::chrono::milliseconds(300)).empty()) << "inbound probes are gated off";
}

// Whether a connecting process could be a shell wired to the network, as its 0, 1 and 2 show
// at the connect; and the record sent the moment a network socket becomes one of them.
TEST_F(NetProbes, StandardStreamsMarkConnectsAndASocketMovedOntoThemIsReported) {
  ASSERT_EQ(set_topic_mask(0), 1);
  const int server = listener("127.0.0.1");
  const uint16_t port = local_port(server);
  // Only the kind of descriptor 1 and the later move differ between cases. Expected values follow
  // from the child's steps: a pipe or a socket on 1 at the connect sets the mark, /dev/null does
  // not. Moving a connection onto 0, 1 and 2 takes three dup2 calls and gives three records, but
  // happens after the connect and so leaves the mark at 0.
  const struct {
    const char* what;
    const char* stdout_kind;  // "null", "pipe" or "socket": what the child's 1 is at its connect
    bool moves_socket;        // then dup2s the connection onto 0, 1 and 2
    uint8_t marked;
    size_t moved_records;     // a socket dup2ed onto 1 before the connect is one too
  } cases[] = {
      {"terminal-less, /dev/null", "null", false, 0, 0},
      {"output into a pipe", "pipe", false, 1, 0},
      {"output already a network socket", "socket", false, 1, 1},
      {"connection moved onto 0, 1, 2 later", "null", true, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear_events();
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int null = open("/dev/null", O_RDWR);
      // Puts /dev/null on all three streams first, so the outcome does not depend on whether the
      // test itself was started from a terminal, a pipe or a socket.
      for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
      if (std::string(c.stdout_kind) == "pipe") dup2(pipe_ends[1], 1);
      // This opens a connection of its own, so the "socket" case makes two connects. The first is
      // made with /dev/null on all streams and its socket then moves onto 1; the second is the one
      // that finds a socket there.
      if (std::string(c.stdout_kind) == "socket") dup2(connect_to(SOCK_STREAM, endpoint("127.0.0.1", port)), 1);
      const int connection = connect_to(SOCK_STREAM, endpoint("127.0.0.1", port));
      // _exit ends the forked copy without running the test framework's exit handlers or flushing
      // its buffers a second time. The parent sees status 2 as a failed assertion.
      if (connection < 0) _exit(2);
      if (c.moves_socket)
        for (int fd = 0; fd < 3; ++fd) dup2(connection, fd);
      _exit(0);
    }
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    int status = 0;
    // Once the child has exited, its connects and dup2 calls are all done, so only the delivery of
    // their records remains to be waited for.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto of_child = [child](const char* name) {
      return [child, name = std::string(name)](const ebpf_event& e) {
        return e.pid == static_cast<uint32_t>(child) && FIELD_TEXT(e.event_name) == name;
      };
    };
    const auto connects = wait_for_events(of_child(EVENT_CONNECT_NET), std::string(c.stdout_kind) == "socket" ? 2 : 1);
    ASSERT_FALSE(connects.empty());
    // The last connect is the one made with the streams as the case describes. In the "socket"
    // case the first one was made before the socket reached descriptor 1.
    EXPECT_EQ(connects.back().net_info.stdio_may_carry_shell, c.marked);
    // Every topic is off: these records are sent regardless.
    const auto moved = wait_for_events(of_child(EVENT_STDIO_SOCKET), std::max<size_t>(c.moved_records, 1),
                                       std::chrono::milliseconds(c.moved_records ? 2000 : 300));
    // When no record is expected, the call above still asks for one and lets its 300 ms run out,
    // which is what gives an unwanted record time to appear.
    ASSERT_EQ(moved.size(), c.moved_records);
    for (const ebpf_event& e : moved) {
      EXPECT_EQ(e.type, CONNECTNET);
      EXPECT_EQ(e.finfo.inode, connects.front().finfo.inode) << "the socket moved, the first one connected";
      EXPECT_EQ(e.net_info.dst_port, port);
      EXPECT_EQ(e.net_info.dst_ip, ip("127.0.0.1"));
      EXPECT_EQ(e.net_info.protocol, IPPROTO_TCP);
    }
  }

  // A program started with the connection already on 0, 1 and 2 moves nothing itself: its exec is the moment.
  clear_events();
  const int connection = connect_to(SOCK_STREAM, endpoint("127.0.0.1", port));
  ASSERT_GE(connection, 0);
  const pid_t started = fork();
  ASSERT_GE(started, 0);
  if (started == 0) {
    // These dup2 calls produce records too, but with this process as pid. The predicate below asks
    // for it as ppid, so it selects what the program started from here reports.
    for (int fd = 0; fd < 3; ++fd) dup2(connection, fd);
    const pid_t shell = fork();
    if (shell == 0) {
      execl("/bin/true", "true", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Waiting keeps this process alive until the program has finished. Had it exited first, the
    // program would have been given another parent and the ppid match would fail.
    waitpid(shell, nullptr, 0);
    _exit(0);
  }
  waitpid(started, nullptr, 0);
  close(connection);
  const auto at_exec = wait_for_events([started](const ebpf_event& e) {
    return FIELD_TEXT(e.event_name) == EVENT_STDIO_SOCKET && e.ppid == static_cast<uint32_t>(started);
  });
  // One record is expected although three descriptors refer to the connection: the exec is
  // reported once, not once per stream.
  ASSERT_EQ(at_exec.size(), 1u) << "the exec of the program whose 0 is the connection";
  // The name is already that of the new program, so the record is made after the exec has replaced
  // the forked process's name.
  EXPECT_EQ(FIELD_TEXT(at_exec[0].comm), "true");
  EXPECT_EQ(at_exec[0].net_info.dst_port, port);
  close(server);
}

TEST_F(NetProbes, InboundConnectionRequestIsReportedOnce) {
  const int server = listener("127.0.0.1");
  const uint16_t port = local_port(server);
  const int client = connect_to(SOCK_STREAM, endpoint("127.0.0.1", port));
  ASSERT_GE(client, 0);
  const int accepted = accept(server, nullptr, nullptr);
  // The handshake's last ACK and this byte are further segments to the same port. They give a
  // probe that reported more than the SYN something to report.
  ASSERT_EQ(write(client, "x", 1), 1);
  const auto found = inbound_to(port);
  ASSERT_GE(found.size(), 1u);
  // inbound_to returned at the first record, so the pause lets records of the later segments
  // arrive before the exact count is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(inbound_to(port).size(), 1u) << "only the SYN";
  const ebpf_event& e = found[0];
  EXPECT_EQ(e.type, ACCESSPORT);
  EXPECT_EQ(FIELD_TEXT(e.event_name), EVENT_PORT_ACCESSED);
  EXPECT_EQ(e.net_info.protocol, 6);
  EXPECT_EQ(e.net_info.src_ip, ip("127.0.0.1"));
  EXPECT_EQ(e.net_info.dst_ip, ip("127.0.0.1"));
  EXPECT_EQ(e.net_info.src_port, local_port(client));
  EXPECT_GT(e.timestamp, 0u);
  close(accepted);
  close(client);
  close(server);
}

TEST_F(NetProbes, InboundDatagramsFromLoopbackAndDnsAreDropped) {
  ASSERT_TRUE(alias_added()) << "cannot add " << alias_ip << " to lo";
  const int receiver = bound_socket(SOCK_DGRAM, "0.0.0.0");
  const uint16_t port = local_port(receiver);
  // All three datagrams go to the same receiver and only the source differs. The reported one is
  // sent last, so waiting for its record also gives the two dropped ones time to show up if they
  // were let through.
  const struct {
    const char* what;
    const char* from;
    uint16_t from_port;
    bool reported;
  } cases[] = {
      {"from loopback", "127.0.0.1", 0, false},
      {"from port 53", alias_ip, 53, false},
      {"from a local non-loopback address", alias_ip, 0, true},
  };
  uint16_t reported_port = 0;
  for (const auto& c : cases) {
    const int sender = bound_socket(SOCK_DGRAM, c.from, c.from_port);
    ASSERT_GE(sender, 0) << c.what;
    const sockaddr_in to = endpoint(alias_ip, port);
    ASSERT_EQ(sendto(sender, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)), 1) << c.what;
    ASSERT_TRUE(datagram_arrives(receiver)) << c.what;
    // Read before the close, as the port is lost with the socket, and compared with the record's
    // source port below.
    if (c.reported) reported_port = local_port(sender);
    close(sender);
  }
  const auto found = inbound_to(port);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].net_info.protocol, 17);
  EXPECT_EQ(found[0].net_info.src_ip, ip(alias_ip));
  EXPECT_EQ(found[0].net_info.dst_ip, ip(alias_ip));
  EXPECT_EQ(found[0].net_info.src_port, reported_port);
  close(receiver);
}

TEST_F(NetProbes, InboundMulticastIsDropped) {
  ASSERT_TRUE(alias_added());
  const int receiver = bound_socket(SOCK_DGRAM, "0.0.0.0");
  const uint16_t port = local_port(receiver);
  ip_mreq membership = {};
  membership.imr_multiaddr.s_addr = ip("239.255.255.250");
  membership.imr_interface.s_addr = ip(alias_ip);
  if (setsockopt(receiver, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0)
    GTEST_SKIP() << "cannot join a multicast group on lo";
  const int sender = bound_socket(SOCK_DGRAM, alias_ip);
  const in_addr out = {ip(alias_ip)};
  // Names lo as the outgoing interface through the alias address. Otherwise the routing table
  // would choose, and the datagram might leave through another interface.
  setsockopt(sender, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof(out));
  const sockaddr_in group = endpoint("239.255.255.250", port);
  ASSERT_EQ(sendto(sender, "x", 1, 0, reinterpret_cast<const sockaddr*>(&group), sizeof(group)), 1);
  if (!datagram_arrives(receiver)) GTEST_SKIP() << "multicast is not delivered over lo here";
  // A unicast datagram afterwards proves the probe was live for the multicast one.
  const sockaddr_in unicast = endpoint(alias_ip, port);
  ASSERT_EQ(sendto(sender, "y", 1, 0, reinterpret_cast<const sockaddr*>(&unicast), sizeof(unicast)), 1);
  const auto found = inbound_to(port);
  // Both datagrams go to the same port, so a multicast record let through would make the count
  // two. The destination check then confirms that the single record is the unicast one.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].net_info.dst_ip, ip(alias_ip));
  close(sender);
  close(receiver);
}

// A UDP send is reported with the destination it goes to, whether the socket is connected
// to it or the call names it (sendto, sendmsg), over IPv4, IPv6 and from an IPv6 socket to a
// v4-mapped peer; loopback and DNS destinations are not.
TEST_F(NetProbes, UdpSendsAreReportedConnectedOrNot) {
  ASSERT_TRUE(alias_added());
  if (!alias->added_ipv6()) GTEST_SKIP() << "IPv6 is disabled here: cannot put " << alias_ipv6 << " on lo";
  ASSERT_EQ(set_topic_mask(CONNECTNET), 1);
  // connected_after_sendto: the same socket first sends to another destination by name.
  enum class how { connected, sendto, sendmsg, connected_but_named, connected_after_sendto };
  // The receiver and the destination differ only for v4-mapped peers, where an IPv6 socket names
  // an IPv4 receiver in IPv6 form. The line is then expected to show the mapped text, as the
  // sender used it.
  const struct {
    const char* what;
    int family;                 // of the sending socket
    how sends;
    const char* receiver;       // where the datagram goes
    const char* destination;    // as the sender names it
    uint16_t fixed_port;        // 0: the receiver's port chosen by the kernel
    const char* dst_ip;         // in the line; nullptr: not reported
  } cases[] = {
      {"IPv4 connected", AF_INET, how::connected, alias_ip, alias_ip, 0, alias_ip},
      {"IPv4 sendto", AF_INET, how::sendto, alias_ip, alias_ip, 0, alias_ip},
      {"IPv4 sendmsg", AF_INET, how::sendmsg, alias_ip, alias_ip, 0, alias_ip},
      {"IPv4 connected elsewhere, sendto names it", AF_INET, how::connected_but_named, alias_ip, alias_ip, 0,
       alias_ip},
      {"IPv4 send after a sendto elsewhere", AF_INET, how::connected_after_sendto, alias_ip, alias_ip, 0, alias_ip},
      {"IPv6 send after a sendto elsewhere", AF_INET6, how::connected_after_sendto, alias_ipv6, alias_ipv6, 0,
       alias_ipv6},
      {"IPv6 connected", AF_INET6, how::connected, alias_ipv6, alias_ipv6, 0, alias_ipv6},
      {"IPv6 sendto", AF_INET6, how::sendto, alias_ipv6, alias_ipv6, 0, alias_ipv6},
      {"IPv6 sendmsg", AF_INET6, how::sendmsg, alias_ipv6, alias_ipv6, 0, alias_ipv6},
      {"IPv6 socket, v4-mapped sendto", AF_INET6, how::sendto, alias_ip, "::ffff:192.0.2.1", 0, "::ffff:192.0.2.1"},
      {"IPv4 sendto loopback", AF_INET, how::sendto, "127.0.0.1", "127.0.0.1", 0, nullptr},
      {"IPv6 sendto ::1", AF_INET6, how::sendto, "::1", "::1", 0, nullptr},
      {"IPv6 socket, v4-mapped loopback", AF_INET6, how::sendto, "127.0.0.1", "::ffff:127.0.0.1", 0, nullptr},
      {"IPv4 sendto DNS", AF_INET, how::sendto, alias_ip, alias_ip, 53, nullptr},
      {"IPv6 sendto DNS", AF_INET6, how::sendto, alias_ipv6, alias_ipv6, 53, nullptr},
  };
  // Where the connected_but_named sender is connected: a port no case reports.
  const int elsewhere = bound_any(AF_INET, SOCK_DGRAM, alias_ip);
  ASSERT_GE(elsewhere, 0);
  // What the connected_after_sendto senders name first, one receiver per family.
  const int earlier[2] = {bound_any(AF_INET, SOCK_DGRAM, alias_ip), bound_any(AF_INET6, SOCK_DGRAM, alias_ipv6)};
  ASSERT_GE(earlier[0], 0);
  ASSERT_GE(earlier[1], 0);
  // Every socket stays open until the end. Closing them per case would let the kernel hand the
  // same port to a later case, and records are told apart by port.
  std::vector<int> open_fds{elsewhere, earlier[0], earlier[1]};
  std::vector<std::pair<const char*, uint16_t>> sent;  // case, receiver port
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A colon marks IPv6 text. The receiver's address is tested and not the destination, so a
    // v4-mapped case gets an IPv4 receiver.
    const int family = std::string(c.receiver).find(':') == std::string::npos ? AF_INET : AF_INET6;
    const int receiver = bound_any(family, SOCK_DGRAM, c.receiver, c.fixed_port);
    if (receiver < 0 && c.fixed_port != 0) continue;  // port 53 is taken here
    ASSERT_GE(receiver, 0);
    open_fds.push_back(receiver);
    const uint16_t port = any_local_port(receiver);
    const any_endpoint to = endpoint_of(c.destination, port);
    const int sender = socket(c.family, SOCK_DGRAM, 0);
    open_fds.push_back(sender);
    char byte = 'x';
    switch (c.sends) {
      case how::connected:
        ASSERT_EQ(connect(sender, to.get(), to.length), 0) << std::strerror(errno);
        ASSERT_EQ(send(sender, &byte, 1, 0), 1);
        break;
      case how::connected_but_named: {
        // The socket is connected to one port and the sendto it falls through to names another.
        // The record must show the named one, and the check after the loop makes sure that
        // `elsewhere` was not reported.
        const any_endpoint other = endpoint_of(alias_ip, any_local_port(elsewhere));
        ASSERT_EQ(connect(sender, other.get(), other.length), 0);
        [[fallthrough]];
      }
      case how::sendto:
        ASSERT_EQ(sendto(sender, &byte, 1, 0, to.get(), to.length), 1) << std::strerror(errno);
        break;
      case how::connected_after_sendto: {
        const int first = earlier[c.family == AF_INET ? 0 : 1];
        const any_endpoint before = endpoint_of(c.family == AF_INET ? alias_ip : alias_ipv6, any_local_port(first));
        ASSERT_EQ(sendto(sender, &byte, 1, 0, before.get(), before.length), 1) << std::strerror(errno);
        // The first datagram has reached the other receiver before the socket is connected. A
        // record of the second send that showed this earlier destination would be a value left
        // over from the first.
        ASSERT_TRUE(datagram_arrives(first));
        ASSERT_EQ(connect(sender, to.get(), to.length), 0) << std::strerror(errno);
        ASSERT_EQ(send(sender, &byte, 1, 0), 1);
        break;
      }
      case how::sendmsg: {
        iovec data = {&byte, 1};
        msghdr message = {};
        message.msg_name = const_cast<sockaddr*>(to.get());
        message.msg_namelen = to.length;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        ASSERT_EQ(sendmsg(sender, &message, 0), 1) << std::strerror(errno);
        break;
      }
    }
    ASSERT_TRUE(datagram_arrives(receiver));
    sent.emplace_back(c.what, port);
  }
  // Walks both lists together. `sent` keeps the order of the cases but lacks those skipped for
  // port 53, and the names are compared as pointers. If the IPv4 DNS case, index 13, was skipped,
  // sent[13] belongs to index 14: the pointers differ at 13, `at` stays put, and the match comes
  // one step later.
  for (size_t i = 0, at = 0; i < std::size(cases) && at < sent.size(); ++i) {
    const auto& c = cases[i];
    if (sent[at].first != c.what) continue;  // skipped above
    const uint16_t port = sent[at++].second;
    SCOPED_TRACE(c.what);
    const auto found = wait_for_events(connect_record(port, 17), 1,
                                       std::chrono::milliseconds(c.dst_ip ? 5000 : 300));
    if (!c.dst_ip) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, static_cast<uint32_t>(getpid()));
    // A UDP send carries no socket inode, unlike the TCP connects, whose inode is compared with
    // fstat.
    EXPECT_EQ(found[0].finfo.inode, 0u);
    const auto line = vardex::agent::render::render_connect(found[0], std::time(nullptr));
    EXPECT_EQ(line_field(line, "dst_ip"), c.dst_ip) << line.text;
    EXPECT_EQ(line_field(line, "protocol"), "UDP") << line.text;
  }
  EXPECT_TRUE(events_matching(connect_record(any_local_port(elsewhere), 17)).empty())
      << "a named destination is the one reported";
  for (int fd : open_fds) close(fd);
}

// sendmmsg names a destination per datagram: each is reported with its own.
TEST_F(NetProbes, EachDatagramOfSendmmsgIsReportedWithItsDestination) {
  ASSERT_TRUE(alias_added());
  ASSERT_EQ(set_topic_mask(CONNECTNET), 1);
  const int first = bound_any(AF_INET, SOCK_DGRAM, alias_ip);
  const int second = bound_any(AF_INET, SOCK_DGRAM, alias_ip);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  const any_endpoint to[2] = {endpoint_of(alias_ip, any_local_port(first)), endpoint_of(alias_ip, any_local_port(second))};
  char byte = 'x';
  iovec data = {&byte, 1};
  // Both entries share one iovec, so the two datagrams differ only in the address they name. A
  // probe that read the address once per call would report one port twice.
  mmsghdr messages[2] = {};
  for (int i = 0; i < 2; ++i) {
    messages[i].msg_hdr.msg_name = const_cast<sockaddr*>(to[i].get());
    messages[i].msg_hdr.msg_namelen = to[i].length;
    messages[i].msg_hdr.msg_iov = &data;
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_EQ(sendmmsg(sender, messages, 2, 0), 2);
  for (int receiver : {first, second}) {
    ASSERT_TRUE(datagram_arrives(receiver));
    EXPECT_EQ(wait_for_events(connect_record(any_local_port(receiver), 17)).size(), 1u) << any_local_port(receiver);
  }
  for (int fd : {sender, first, second}) close(fd);
}

// Inbound IPv6 datagrams follow the IPv4 rules: loopback and DNS answers are dropped.
TEST_F(NetProbes, InboundIpv6DatagramsFollowTheIpv4Rules) {
  if (!alias->added_ipv6()) GTEST_SKIP() << "IPv6 is disabled here: cannot put " << alias_ipv6 << " on lo";
  // Bound to the IPv6 wildcard address, so one socket receives what is sent to ::1 and to the
  // alias.
  const int receiver = bound_any(AF_INET6, SOCK_DGRAM, "::");
  ASSERT_GE(receiver, 0);
  const uint16_t port = any_local_port(receiver);
  const struct {
    const char* what;
    const char* from;
    uint16_t from_port;
    const char* to;
    bool reported;
  } cases[] = {
      {"from ::1", "::1", 0, "::1", false},
      {"from port 53", alias_ipv6, 53, alias_ipv6, false},
      {"from a local non-loopback address", alias_ipv6, 0, alias_ipv6, true},
  };
  uint16_t reported_port = 0;
  for (const auto& c : cases) {
    const int sender = bound_any(AF_INET6, SOCK_DGRAM, c.from, c.from_port);
    if (sender < 0 && c.from_port != 0) continue;  // port 53 is taken here
    ASSERT_GE(sender, 0) << c.what;
    const any_endpoint to = endpoint_of(c.to, port);
    ASSERT_EQ(sendto(sender, "x", 1, 0, to.get(), to.length), 1) << c.what;
    ASSERT_TRUE(datagram_arrives(receiver)) << c.what;
    if (c.reported) reported_port = any_local_port(sender);
    close(sender);
  }
  const auto found = inbound_to(port);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].net_info.protocol, 17);
  EXPECT_EQ(found[0].net_info.src_port, reported_port);
  const auto line = vardex::agent::render::render_port_access(found[0], std::time(nullptr));
  EXPECT_EQ(line_field(line, "src_ip"), alias_ipv6) << line.text;
  close(receiver);
}

// Each datagram is both a connected send and an inbound datagram; each topic
// bit lets through its own kind only.
TEST_F(NetProbes, DatagramProbesFollowTheirTopicBits) {
  ASSERT_TRUE(alias_added());
  // The masks run from nothing to one bit at a time. The same exchange is repeated under each, so
  // any difference in the records comes from the mask alone.
  const struct {
    const char* what;
    int mask;
    bool sent_reported;
    bool received_reported;
  } cases[] = {
      {"all off", 0, false, false},
      {"inbound only", ACCESSPORT, false, true},
      {"outbound only", CONNECTNET, true, false},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(set_topic_mask(c.mask), 1) << c.what;
    clear_events();
    {
      std::lock_guard guard(inbound_lock);
      // clear_events does not reach this file's own vector, and a port the kernel hands out again
      // could match inbound records kept from an earlier case.
      inbound.clear();
    }
    const int receiver = bound_socket(SOCK_DGRAM, alias_ip);
    const uint16_t port = local_port(receiver);
    const int sender = connect_to(SOCK_DGRAM, endpoint(alias_ip, port));
    ASSERT_EQ(send(sender, "x", 1, 0), 1) << c.what;
    ASSERT_TRUE(datagram_arrives(receiver)) << c.what;
    // A TCP connect, reported whatever the mask, marks the point by which the records have arrived.
    const int server = listener("127.0.0.1");
    const int client = connect_to(SOCK_STREAM, endpoint("127.0.0.1", local_port(server)));
    ASSERT_EQ(wait_for_events(connect_record(local_port(server), 6)).size(), 1u) << c.what;
    // No waiting is needed here: the datagram was sent before the TCP connect whose record has
    // just arrived, so its own record would already be there.
    EXPECT_EQ(events_matching(connect_record(port, 17)).size(), c.sent_reported ? 1u : 0u) << c.what;
    EXPECT_EQ(inbound_to(port, 1, std::chrono::milliseconds(c.received_reported ? 5000 : 200)).size(),
              c.received_reported ? 1u : 0u)
        << c.what;
    for (int fd : {client, server, sender, receiver}) close(fd);
  }
}

// A storm of TCP connects, which carry their socket's inode, on every CPU (more
// bytes than the ring holds), then a connected UDP send, which carries none: no
// value of the storm may reach its record.
TEST_F(NetProbes, UdpSendCarriesNothingOfEarlierConnects) {
  ASSERT_TRUE(alias_added());
  ASSERT_EQ(set_topic_mask(CONNECTNET), 1);  // the storm's inbound records are not kept
  // The storm is shared out over these CPUs. The total, 9 << 19 or 4,718,592 bytes, exceeds the 4
  // << 20 or 4,194,304 that SetUpTestSuite gives the loader, so the ring is written all the way
  // round. It is divided by the record size and the CPU count, with one added so that rounding
  // down cannot leave the total short. A larger ring needs a larger figure here.
  const std::vector<int> cpus = usable_cpus();
  ASSERT_FALSE(cpus.empty());
  // A connect record holds the head, the command name and the host name.
  const int storms_per_cpu = static_cast<int>((9u << 19) / (VARDEX_RECORD_HEAD_SIZE + 48) / cpus.size()) + 1;
  const int server = listener("127.0.0.1");
  const sockaddr_in where = endpoint("127.0.0.1", local_port(server));
  for (int cpu : cpus) {
    // Keeps the storm and the send after it on one CPU, so that leftovers in per-CPU storage would
    // show as well as those in the ring. The pin lasts for one pass of the loop.
    cpu_pin pin(cpu);
    ASSERT_TRUE(pin.pinned()) << cpu;
    for (int i = 0; i < storms_per_cpu; ++i) {
      const int client = connect_to(SOCK_STREAM, where);
      ASSERT_GE(client, 0) << i;
      // Accepting at once keeps the listener's backlog of 8 from filling up, which would stall the
      // following connects.
      close(accept(server, nullptr, nullptr));
      close(client);
    }
    const int receiver = bound_socket(SOCK_DGRAM, alias_ip);
    const uint16_t port = local_port(receiver);
    const int sender = connect_to(SOCK_DGRAM, endpoint(alias_ip, port));
    ASSERT_EQ(send(sender, "x", 1, 0), 1) << cpu;
    const auto found = wait_for_events(connect_record(port, 17));
    ASSERT_EQ(found.size(), 1u) << cpu;
    const ebpf_event& e = found[0];
    EXPECT_EQ(e.finfo.inode, 0u) << cpu;
    // Like the inode, these fields have no value in a UDP send, so anything but zero or empty text
    // would come from an earlier record.
    EXPECT_EQ(e.process_info.umask, 0u) << cpu;
    EXPECT_EQ(e.ret, 0) << cpu;
    EXPECT_EQ(FIELD_TEXT(e.finfo.filename), "") << cpu;
    close(sender);
    close(receiver);
  }
  close(server);
}

// Outbound connects and the connection requests they make, over IPv4, IPv6 and from an IPv6
// socket to an IPv4 listener (a v4-mapped peer): the same records and lines, the peer in the
// text inet_ntop gives. The v4-mapped connection's SYN is an IPv4 packet.
TEST_F(NetProbes, ConnectsAndConnectionRequestsOfEveryFamily) {
  if (!host_has_ipv6_loopback()) GTEST_SKIP() << "IPv6 is disabled here: lo has no ::1";
  // Only the inbound topic is needed, since TCP connects are reported whatever the mask is.
  ASSERT_EQ(set_topic_mask(ACCESSPORT), 1);
  const struct {
    const char* what;
    int listener_family;
    const char* listen_on;
    int client_family;
    const char* connect_to;
    uint8_t ipv6;              // the connect record's
    const char* dst_ip;        // of the connect line
    const char* inbound_src;   // of the inbound line
  } cases[] = {
      {"IPv4", AF_INET, "127.0.0.1", AF_INET, "127.0.0.1", 0, "127.0.0.1", "127.0.0.1"},
      {"IPv6 over ::1", AF_INET6, "::1", AF_INET6, "::1", 1, "::1", "::1"},
      {"v4-mapped", AF_INET, "127.0.0.1", AF_INET6, "::ffff:127.0.0.1", 1, "::ffff:127.0.0.1", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int server = bound_any(c.listener_family, SOCK_STREAM, c.listen_on);
    ASSERT_GE(server, 0);
    ASSERT_EQ(listen(server, 4), 0);
    const uint16_t port = any_local_port(server);
    const int client = socket(c.client_family, SOCK_STREAM, 0);
    const any_endpoint where = endpoint_of(c.connect_to, port);
    ASSERT_EQ(connect(client, where.get(), where.length), 0) << std::strerror(errno);
    struct stat socket_info = {};
    fstat(client, &socket_info);

    const auto found = wait_for_events(connect_record(port, 6));
    ASSERT_EQ(found.size(), 1u);
    const ebpf_event& e = found[0];
    EXPECT_EQ(e.type, CONNECTNET);
    EXPECT_EQ(e.net_info.ipv6, c.ipv6);
    EXPECT_EQ(e.net_info.src_port, any_local_port(client));
    EXPECT_EQ(e.finfo.inode, socket_info.st_ino);
    EXPECT_EQ(e.pid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(vardex::agent::text::src_ip_text(e), c.dst_ip) << "the client's own address, here the same";
    const auto line = vardex::agent::render::render_connect(e, std::time(nullptr));
    EXPECT_EQ(line_field(line, "dst_ip"), c.dst_ip) << line.text;
    EXPECT_EQ(line_field(line, "dst_port"), std::to_string(port)) << line.text;
    EXPECT_EQ(line_field(line, "protocol"), "TCP") << line.text;

    const auto requests = inbound_to(port);
    ASSERT_EQ(requests.size(), 1u);
    const ebpf_event& r = requests[0];
    EXPECT_EQ(r.type, ACCESSPORT);
    EXPECT_EQ(r.net_info.src_port, any_local_port(client));
    const auto inbound_line = vardex::agent::render::render_port_access(r, std::time(nullptr));
    EXPECT_EQ(line_field(inbound_line, "src_ip"), c.inbound_src) << inbound_line.text;
    EXPECT_EQ(line_field(inbound_line, "accessed_port"), std::to_string(port)) << inbound_line.text;
    EXPECT_EQ(line_field(inbound_line, "protocol"), "TCP") << inbound_line.text;
    close(client);
    close(server);
  }
}

// The kernel releases the source port of a refused connect before connect(2)
// returns, which is where the alternative reads it.
TEST_F(NetProbes, RefusedConnectIsReported) {
  const int reserved = bound_socket(SOCK_STREAM, "127.0.0.1");  // bound, not listening: refuses
  const uint16_t port = local_port(reserved);
  // Made by hand because connect_to closes the socket on failure, and the inode is read from it
  // after the refusal.
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in where = endpoint("127.0.0.1", port);
  ASSERT_NE(connect(client, reinterpret_cast<const sockaddr*>(&where), sizeof(where)), 0);
  EXPECT_EQ(errno, ECONNREFUSED);
  struct stat socket_info = {};
  fstat(client, &socket_info);
  const auto found = wait_for_events(connect_record(port, 6));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].finfo.inode, socket_info.st_ino);
  EXPECT_EQ(found[0].pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(found[0].net_info.dst_ip, ip("127.0.0.1"));
  EXPECT_EQ(found[0].net_info.src_ip, ip("127.0.0.1"));
  // A probe at tcp_connect sees the source port while it is still assigned. The alternative reads
  // it after the release and is expected to report 0.
  if (served_by_alternative("tcp_connect"))
    EXPECT_EQ(found[0].net_info.src_port, 0);
  else
    EXPECT_NE(found[0].net_info.src_port, 0);
  close(client);
  close(reserved);
}

TEST_F(NetProbes, NonBlockingConnectIsReportedWithItsSourcePort) {
  const int server = listener("127.0.0.1");
  const uint16_t port = local_port(server);
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  const sockaddr_in where = endpoint("127.0.0.1", port);
  const int result = connect(client, reinterpret_cast<const sockaddr*>(&where), sizeof(where));
  // Over loopback the handshake may or may not be finished when connect returns, so both outcomes
  // are accepted. errno is looked at only when the result is not 0.
  ASSERT_TRUE(result == 0 || errno == EINPROGRESS) << std::strerror(errno);
  const auto found = wait_for_events(connect_record(port, 6));
  ASSERT_EQ(found.size(), 1u);
  // The source port is assigned within connect(2) itself, so getsockname knows it even while the
  // handshake is still in progress.
  EXPECT_EQ(found[0].net_info.src_port, local_port(client));
  EXPECT_EQ(found[0].net_info.dst_ip, ip("127.0.0.1"));
  close(client);
  close(server);
}

// A connect made by sendto(MSG_FASTOPEN) reaches tcp_connect without connect(2).
TEST_F(NetProbes, FastOpenConnectIsSeenOnlyAtTcpConnect) {
  const int server = listener("127.0.0.1");
  const uint16_t port = local_port(server);
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in where = endpoint("127.0.0.1", port);
  if (sendto(client, "x", 1, MSG_FASTOPEN, reinterpret_cast<const sockaddr*>(&where), sizeof(where)) != 1)
    GTEST_SKIP() << "TCP Fast Open is not available here: " << std::strerror(errno);
  // A connect(2) afterwards proves the probe was live for the first one.
  const int server2 = listener("127.0.0.1");
  const int client2 = connect_to(SOCK_STREAM, endpoint("127.0.0.1", local_port(server2)));
  ASSERT_EQ(wait_for_events(connect_record(local_port(server2), 6)).size(), 1u);
  // The later connect's record has arrived, so the count for the first port is final without a
  // wait. A probe on tcp_connect gives one record; the alternative, which depends on connect(2),
  // gives none.
  EXPECT_EQ(events_matching(connect_record(port, 6)).size(), served_by_alternative("tcp_connect") ? 0u : 1u);
  for (int fd : {client2, server2, client, server}) close(fd);
}

// One line names each choice: a refused program with its reason and what
// replaced it, if anything; a program that loads itself with its attach point.
TEST(NetLoader, NamesEachChoiceAndKeepsRunning) {
  mount_tracefs();
  // Both captures are in place before the loader is created, so its first lines are not missed.
  // Descriptor 1 is searched for the programs that load themselves and for the start line,
  // descriptor 2 for those refused or replaced.
  captured_output out(1);
  captured_output err(2);
  running_loader loader(vardex::agent::probes::net_probes);
  ASSERT_TRUE(wait_for_loaded_object()) << err.text();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The start line may be printed some time after the object has loaded, so it is polled for up to
  // 20 seconds. A timeout is not reported here but by the check after finish().
  while (out.text().find("StartNetBPFProg\n") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(loader.finish(), 0);
  EXPECT_NE(out.text().find("StartNetBPFProg\n"), std::string::npos) << err.text();
  const struct {
    const char* program;
    const char* section;
  } programs[] = {{"tcp_v4_rcv", "fentry/tcp_v4_rcv"},     {"tcp_v6_rcv", "fentry/tcp_v6_rcv"},
                  {"udp_rcv", "fentry/udp_rcv"},           {"udpv6_rcv", "fentry/udpv6_rcv"},
                  {"tcp_connect", "fentry/tcp_connect"},   {"udp_sendmsg", "fentry/udp_sendmsg"},
                  {"udpv6_sendmsg", "fentry/udpv6_sendmsg"}};
  for (const auto& p : programs) {
    const std::string reason = unsupported_reason("net", p.program);
    std::string replacement;
    // Several programs can stand in for one. Their names are joined with ", " in the order
    // serving_programs gives, and the loader's line must list them the same way.
    for (const std::string& name : serving_programs("net", p.program))
      replacement += (replacement.empty() ? "" : ", ") + name;
    const std::string named = std::string("net: ") + p.program;
    // Each program has one of three outcomes, and each check compares a line's presence with its
    // condition, so the wrong lines must be absent too. With no reason for tcp_connect, stdout
    // must hold "net: tcp_connect loads at fentry/tcp_connect". With a reason, stderr must say
    // "not loaded" if nothing replaces it, or "replaced by" and the names if something does.
    EXPECT_EQ(has_line(err.text(), named + " not loaded: " + reason), !reason.empty() && replacement.empty())
        << named;
    EXPECT_EQ(has_line(err.text(), named + " replaced by " + replacement + ": " + reason),
              !reason.empty() && !replacement.empty())
        << named;
    EXPECT_EQ(has_line(out.text(), named + " loads at " + p.section), reason.empty()) << named;
  }
}

}  // namespace
