/*
 * Opens kernel objects and hands them out in unique_fd, so an exception halfway through closes
 * what was already open. The listeners bind port 0 and read back the port the kernel chose, which
 * callers pass on to the connect functions. A failed system call becomes a std::system_error and a
 * malformed address a std::invalid_argument; only the IPv6 probe answers false instead, and
 * removing a temporary directory ignores errors.
 */
#include "test_endpoints.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace {

// Takes the reason from errno, so it has to follow the failed call directly.
[[noreturn]] void fail(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// port comes in host byte order and is converted here; ipv4_address already returns network order,
// so the address is stored as it is.
sockaddr_in socket_address(const char* address, std::uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = ipv4_address(address);
    return sa;
}

// For SOCK_DGRAM, connect only fixes the peer and sends nothing, so it succeeds with nobody
// listening; for SOCK_STREAM a listener must exist.
unique_fd connected_socket(int type, const char* address, std::uint16_t port)
{
    unique_fd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        fail("socket");
    sockaddr_in sa = socket_address(address, port);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
        fail("connect");
    return fd;
}

sockaddr_in6 socket_address6(const char* address, std::uint16_t port)
{
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    // inet_pton returns 0 for malformed text without setting errno, so fail would report an
    // unrelated error.
    if (::inet_pton(AF_INET6, address, &sa.sin6_addr) != 1)
        throw std::invalid_argument(std::string("not an IPv6 address: ") + address);
    return sa;
}

} // namespace

ipv6_loopback_listener::ipv6_loopback_listener() : fd_(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    if (fd_.get() < 0)
        fail("socket");
    sockaddr_in6 sa = socket_address6("::1", 0);
    if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_.get(), 64) != 0)
        fail("listen on ::1");
    socklen_t length = sizeof sa;
    // Overwrites sa with the bound address, port included; until then the port in it is 0.
    if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&sa), &length) != 0)
        fail("getsockname");
    port_ = ntohs(sa.sin6_port);
}

// Binding is tried as well because a kernel can offer IPv6 sockets while ::1 is not configured.
// The probe socket closes on return.
bool host_has_ipv6_loopback()
{
    unique_fd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 sa = socket_address6("::1", 0);
    return fd.get() >= 0 && ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

unique_fd connect_tcp_ipv6(const char* address, std::uint16_t port)
{
    unique_fd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        fail("socket");
    sockaddr_in6 sa = socket_address6(address, port);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
        fail(std::string("connect to ") + address);
    return fd;
}

loopback_listener::loopback_listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    if (fd_.get() < 0)
        fail("socket");
    sockaddr_in sa = socket_address("127.0.0.1", 0);
    // Connections are never accepted: the kernel completes the handshake and keeps them in this
    // queue, so connect returns without a second thread.
    if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_.get(), 64) != 0)
        fail("listen on 127.0.0.1");
    socklen_t length = sizeof sa;
    if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&sa), &length) != 0)
        fail("getsockname");
    port_ = ntohs(sa.sin_port);
}

unique_fd connect_tcp_loopback(std::uint16_t port)
{
    return connected_socket(SOCK_STREAM, "127.0.0.1", port);
}

unique_fd connect_udp(const char* address, std::uint16_t port)
{
    return connected_socket(SOCK_DGRAM, address, port);
}

pipe_ends make_pipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        fail("pipe2");
    return {unique_fd(fds[0]), unique_fd(fds[1])};
}

// path must not exist yet, or mkfifo fails. The read end keeps O_NONBLOCK after it is returned.
pipe_ends make_fifo(const std::string& path)
{
    if (::mkfifo(path.c_str(), 0600) != 0)
        fail("mkfifo " + path);
    // The read end first, without blocking, so that opening the write end finds a reader.
    unique_fd read(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (read.get() < 0)
        fail("open " + path);
    unique_fd write(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (write.get() < 0)
        fail("open " + path);
    return {std::move(read), std::move(write)};
}

unique_fd open_pty_master()
{
    unique_fd fd(::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        fail("open /dev/ptmx");
    return fd;
}

// For a socket this is the number that /proc shows in the link socket:[inode] of a descriptor.
std::uint64_t inode_of(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        fail("fstat");
    return st.st_ino;
}

std::uint32_t ipv4_address(const char* dotted)
{
    in_addr address{};
    if (::inet_pton(AF_INET, dotted, &address) != 1)
        throw std::invalid_argument(std::string("not an IPv4 address: ") + dotted);
    return address.s_addr;
}

temp_dir::temp_dir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "detector-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern must be writable and holds the real
    // name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        fail("mkdtemp");
    path_ = pattern;
}

temp_dir::~temp_dir()
{
    std::error_code ignored;
    // The overload with an error code reports failure there, so the destructor does not throw over
    // a file it cannot remove.
    std::filesystem::remove_all(path_, ignored);
}
