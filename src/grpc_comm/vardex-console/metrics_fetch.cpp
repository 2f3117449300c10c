/*
 * Parses a metrics URL and fetches it with a plain blocking HTTP/1.0 request over a socket. Both
 * steps go through the same loopback check, which also builds the socket address, so no connection
 * is made to another host. The answer is read until the server closes, then split at the blank
 * line after the headers. Failures come back as an empty optional, from the fetch with a message
 * as well.
 */
#include "grpc_comm/vardex-console/metrics_fetch.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace data_comm::console {
namespace {

// An exposition of the agent's few hundred samples is far smaller.
constexpr std::size_t max_answer_bytes = 4 * 1024 * 1024;

// Closes the socket on every return path of the fetch; a negative fd is a failed socket() and is
// left alone.
struct socket_fd {
    int fd;
    ~socket_fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool is_loopback(const std::string& host, sockaddr_storage& address, socklen_t& length)
{
    const std::string numeric = host == "localhost" ? "127.0.0.1" : host;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, numeric.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        length = sizeof *v4;
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (inet_pton(AF_INET6, numeric.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        length = sizeof *v6;
        return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
    }
    return false;
}

} // namespace

std::optional<metrics_url> parse_metrics_url(std::string_view text)
{
    constexpr std::string_view scheme = "http://";
    if (!text.starts_with(scheme))
        return std::nullopt;
    text.remove_prefix(scheme.size());
    metrics_url url;
    const std::size_t slash = text.find('/');
    url.path = slash == std::string_view::npos ? "/metrics" : std::string(text.substr(slash));
    std::string_view authority = text.substr(0, slash);
    std::size_t colon;
    // An IPv6 address has colons of its own, so brackets mark where it ends and the port's colon
    // must follow at once. In "[::1]:9464" the bracket closes at 4, the host is the 3 characters
    // from 1, and the colon is at 5.
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos || close + 1 >= authority.size() || authority[close + 1] != ':')
            return std::nullopt;
        url.host = authority.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = authority.rfind(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        url.host = authority.substr(0, colon);
    }
    const std::string_view port = authority.substr(colon + 1);
    const auto [end, failure] = std::from_chars(port.data(), port.data() + port.size(), url.port);
    // from_chars reports 70000 as out of range for the 16-bit port. An empty port, trailing
    // characters and port 0 are refused too.
    if (failure != std::errc() || end != port.data() + port.size() || url.port == 0)
        return std::nullopt;
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!is_loopback(url.host, address, length))
        return std::nullopt;
    return url;
}

std::optional<std::string> fetch_metrics(const metrics_url& url, std::string& error)
{
    sockaddr_storage address{};
    socklen_t length = 0;
    // A metrics_url can be filled in without parse_metrics_url, so the host is checked again
    // before connecting.
    if (!is_loopback(url.host, address, length)) {
        error = "not a loopback address: " + url.host;
        return std::nullopt;
    }
    reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(url.port); // same offset in sockaddr_in6
    const socket_fd sock{::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    const timeval limit{1, 0};
    // The timeouts are set before connect because on Linux the send timeout bounds the connect as
    // well. The chain stops at the first failing call, so errno belongs to that call.
    if (sock.fd < 0 || setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        setsockopt(sock.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 ||
        ::connect(sock.fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        error = std::string("cannot connect: ") + std::strerror(errno);
        return std::nullopt;
    }
    // HTTP/1.0 with "Connection: close" lets the end of the stream mark the end of the body, so
    // the loop below needs neither a length nor chunk decoding.
    const std::string request = "GET " + url.path + " HTTP/1.0\r\nHost: " + url.host + "\r\nConnection: close\r\n\r\n";
    // With MSG_NOSIGNAL a connection closed by the peer is an error here and not a SIGPIPE that
    // ends the program. A partial send counts as failure.
    if (::send(sock.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        error = std::string("cannot send the request: ") + std::strerror(errno);
        return std::nullopt;
    }
    std::string answer;
    char buffer[16384];
    // The size is tested before each read, so the answer can pass the limit by less than one
    // buffer.
    while (answer.size() < max_answer_bytes) {
        const ssize_t got = ::recv(sock.fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = std::string("no answer: ") + std::strerror(errno);
            return std::nullopt;
        }
        if (got == 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t body = answer.find("\r\n\r\n");
    const std::size_t first_space = answer.find(' ');
    // In "HTTP/1.1 200 OK" the first space is at 8, so the characters from 9 to 11 are the status
    // code.
    if (body == std::string::npos || first_space == std::string::npos || answer.compare(first_space + 1, 3, "200") != 0) {
        error = "the endpoint did not answer 200: " + answer.substr(0, answer.find('\r'));
        return std::nullopt;
    }
    return answer.substr(body + 4);
}

} // namespace data_comm::console
