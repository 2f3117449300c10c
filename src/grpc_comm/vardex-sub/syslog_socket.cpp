/*
 * Sends each syslog message as one datagram over a Unix socket that is opened when first needed.
 * An interrupted call or a full queue just repeats the send, while an error that points to a
 * missing receiver closes the socket, waits and connects again. An fd_ of -1 means no connection
 * and makes send connect.
 */
#include "grpc_comm/vardex-sub/syslog_socket.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace data_comm {

syslog_socket::syslog_socket(std::string path, std::chrono::milliseconds retry)
    : path_(std::move(path)), retry_(retry)
{
}

syslog_socket::~syslog_socket()
{
    close_socket();
}

bool syslog_socket::connect_socket()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, so a length equal to the array is already too
    // long.
    if (path_.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    // A full receiver queue holds a send only this long, so a stop is seen in time.
    const timeval limit{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return true;
    // send reports errno after this returns, and close may change it.
    const int error = errno;
    close_socket();
    errno = error;
    return false;
}

void syslog_socket::close_socket()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

bool syslog_socket::send(std::string_view message, stop_flag& stop)
{
    bool complained = false;
    while (true) {
        // A datagram goes out whole or not at all, so no partial send has to be continued.
        // MSG_NOSIGNAL turns a SIGPIPE into an error code.
        if ((fd_ >= 0 || connect_socket()) && ::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) >= 0) {
            if (complained)
                std::fprintf(stderr, "vardex-sub: sending to %s again\n", path_.c_str());
            return true;
        }
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            if (stop.raised())
                return false;
            continue;
        }
        // Trying again cannot help here, so the message is dropped and the socket stays open for
        // the next one.
        if (error == EMSGSIZE) {
            std::fprintf(stderr, "vardex-sub: a message of %zu bytes is too large for %s; not sent\n",
                         message.size(), path_.c_str());
            return false;
        }
        close_socket();
        if (!complained) {
            std::fprintf(stderr, "vardex-sub: cannot send to %s: %s; retrying\n", path_.c_str(),
                         std::strerror(error));
            complained = true;
        }
        if (stop.wait_for(retry_))
            return false;
    }
}

} // namespace data_comm
