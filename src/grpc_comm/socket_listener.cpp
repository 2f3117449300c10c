/*
 * Sets up the Unix socket a server listens on and hands over its connections one by one.
 * open_listening_socket goes through its system calls in a fixed order, and a step that fails ends
 * in fail(), which reports errno, closes the descriptor and yields -1. The listener it returns is
 * non-blocking, which accept_next relies on when it polls it together with the wake descriptor.
 */
#include "grpc_comm/socket_listener.hpp"

#include "grpc_comm/print_line.hpp"

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace data_comm {

namespace {

std::optional<gid_t> group_id(const char* name)
{
    // sysconf gives -1 when there is no fixed limit, so 16384 bytes are the start; ERANGE then
    // doubles the buffer until the entry fits.
    long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    group entry{};
    group* found = nullptr;
    while (::getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (found == nullptr)
        return std::nullopt;
    return found->gr_gid;
}

int fail(int fd, const std::string& what, const std::string& path)
{
    // The message is built before close(), which may overwrite errno.
    print_line(stderr, what + " " + path + ": " + std::strerror(errno));
    if (fd >= 0)
        ::close(fd);
    return -1;
}

} // namespace

int open_listening_socket(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating NUL needs a byte too: with a sun_path of 108 bytes the longest path accepted
    // is 107.
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return fail(-1, "Cannot listen on", path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return fail(-1, "Cannot create the socket for", path);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return fail(fd, "Cannot replace", path);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(fd, "Cannot bind", path);

    const std::optional<gid_t> group = group_id(subscriber_group);
    const mode_t mode = group ? 0660 : 0600;
    if (::chown(path.c_str(), ::geteuid(), group.value_or(::getegid())) != 0)
        return fail(fd, "Cannot set the owner of", path);
    if (::chmod(path.c_str(), mode) != 0)
        return fail(fd, "Cannot set the mode of", path);
    if (::listen(fd, SOMAXCONN) != 0)
        return fail(fd, "Cannot listen on", path);
    return fd;
}

int accept_next(int listener, int wake_fd)
{
    for (;;) {
        pollfd waits[] = {{listener, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // Looked at before the listener, so a steady run of new clients cannot delay the stop.
        if (waits[1].revents != 0)
            return -1;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0)
            return fd;
        // A client that gave up before we took it, or a passing shortage of descriptors: keep serving.
        if (errno == EMFILE || errno == ENFILE)
            ::poll(nullptr, 0, 100);
    }
}

} // namespace data_comm
