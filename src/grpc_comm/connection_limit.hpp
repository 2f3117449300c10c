#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>

namespace data_comm {

// Caps the connections one local user keeps open to the service, so that no user can take all
// of the agent's descriptors. Root is not capped. Used by the one accepting thread only.
class connection_limit {
public:
    explicit connection_limit(std::size_t per_user) : per_user_(per_user) {}

    // Whether the freshly accepted `fd` may be served; when it may, it is counted for its user
    // until the server closes it.
    bool admit(int fd);

private:
    struct open_connection {
        uid_t uid;
        ino_t inode; // tells a reused descriptor number from the connection it once was
    };

    // Forgets the connections that the server has closed since.
    void prune();

    const std::size_t per_user_;
    std::map<int, open_connection> open_;
};

} // namespace data_comm
