/*
 * Sends syslog messages over a TCP connection that is made when first needed and kept between
 * messages. send puts the length in front of the message, send_all pushes the bytes out piece by
 * piece, and a failure there closes the connection. The whole frame is then repeated on a new one,
 * unless a stop was raised.
 */
#include "grpc_comm/vardex-sub/syslog_tcp.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace data_comm {

syslog_tcp::syslog_tcp(std::string host, uint16_t port, std::chrono::milliseconds retry)
    : host_(std::move(host)), port_(std::to_string(port)), retry_(retry)
{
    // "[::1]" names an IPv6 address; the brackets only keep its colons apart from the port.
    if (host_.size() > 2 && host_.front() == '[' && host_.back() == ']')
        host_ = host_.substr(1, host_.size() - 2);
    shown_ = "tcp:" + host_ + ":" + port_;
}

syslog_tcp::~syslog_tcp()
{
    close_socket();
}

bool syslog_tcp::connect_socket()
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host_.c_str(), port_.c_str(), &hints, &found) != 0) {
        // getaddrinfo reports failures by its return value, so errno is set here for the text that
        // send prints.
        errno = EHOSTUNREACH;
        return false;
    }
    // Tries the resolved addresses in order; the loop ends as soon as fd_ holds a connected
    // socket.
    for (const addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
        fd_ = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd_ < 0)
            continue;
        // A stalled receiver holds a send only this long, so a stop is seen in time.
        const timeval limit{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (connect(fd_, a->ai_addr, a->ai_addrlen) != 0)
            close_socket();
    }
    const int error = errno;
    freeaddrinfo(found);
    errno = error;
    return fd_ >= 0;
}

void syslog_tcp::close_socket()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

bool syslog_tcp::send_all(std::string_view bytes, stop_flag& stop)
{
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        // A timed-out send goes on with the remaining bytes until a stop is raised.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !stop.raised())
            continue;
        return false;
    }
    return true;
}

bool syslog_tcp::send(std::string_view message, stop_flag& stop)
{
    // The length counts bytes, so "hello" becomes "5 hello".
    const std::string frame = std::to_string(message.size()) + " " + std::string(message);
    bool complained = false;
    while (true) {
        if ((fd_ >= 0 || connect_socket()) && send_all(frame, stop)) {
            if (complained)
                std::fprintf(stderr, "vardex-sub: sending to %s again\n", shown_.c_str());
            return true;
        }
        const int error = errno;
        // Part of the frame may have gone out, and the receiver would read anything sent after it
        // as the rest of that frame, so the connection cannot be kept.
        close_socket();
        if (stop.raised())
            return false;
        if (!complained) {
            std::fprintf(stderr, "vardex-sub: cannot send to %s: %s; retrying\n", shown_.c_str(),
                         std::strerror(error));
            complained = true;
        }
        if (stop.wait_for(retry_))
            return false;
    }
}

} // namespace data_comm
