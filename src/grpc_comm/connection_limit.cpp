/*
 * Caps open connections per local user by keeping a table from descriptor to uid and socket inode,
 * which admit() fills and prune() cleans by asking the kernel what each descriptor is now.
 */
#include "grpc_comm/connection_limit.hpp"

#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>

namespace data_comm {
namespace {

bool socket_inode(int fd, ino_t& inode)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode))
        return false;
    inode = info.st_ino;
    return true;
}

} // namespace

void connection_limit::prune()
{
    std::erase_if(open_, [](const auto& entry) {
        ino_t inode;
        return !socket_inode(entry.first, inode) || inode != entry.second.inode;
    });
}

bool connection_limit::admit(int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    ino_t inode;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer ||
        !socket_inode(fd, inode))
        return false;
    if (peer.uid == 0)
        return true;
    // Nothing reports closes to this class, so stale entries must go before the count: with a
    // limit of 3, three closed connections would otherwise refuse a fourth.
    prune();
    const auto held = std::count_if(open_.begin(), open_.end(), [&](const auto& e) { return e.second.uid == peer.uid; });
    if (static_cast<std::size_t>(held) >= per_user_)
        return false;
    open_[fd] = open_connection{peer.uid, inode};
    return true;
}

} // namespace data_comm
