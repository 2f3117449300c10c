#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

namespace pubsub_test {

// A local datagram socket bound at a path, standing where a syslog daemon's socket would be.
class datagram_receiver {
public:
    explicit datagram_receiver(const std::string& path) : path_(path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const timeval limit{20, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        bound_ = bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~datagram_receiver()
    {
        close(fd_);
        unlink(path_.c_str());
    }
    datagram_receiver(const datagram_receiver&) = delete;
    datagram_receiver& operator=(const datagram_receiver&) = delete;

    bool bound() const { return bound_; }

    // The next datagram; nothing when none came within 20 seconds.
    std::optional<std::string> receive()
    {
        std::string message(256 * 1024, '\0');
        const ssize_t n = recv(fd_, message.data(), message.size(), 0);
        if (n < 0)
            return std::nullopt;
        message.resize(static_cast<std::size_t>(n));
        return message;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

} // namespace pubsub_test
