#pragma once

#include <string>

namespace data_comm {

// The group whose members may subscribe; without it only root may connect.
inline constexpr const char* subscriber_group = "vardex";

// A listening Unix socket at `path` (a stale file there is replaced), owned by our user and the
// subscriber group with mode 0660, or 0600 when that group does not exist. Owner and mode are set
// before listen(), so no client can connect earlier. -1 with a message on standard error on failure.
int open_listening_socket(const std::string& path);

// Waits for the next connection or until `wake_fd` becomes readable; the accepted descriptor
// (non-blocking, close-on-exec), or -1 when woken.
int accept_next(int listener, int wake_fd);

} // namespace data_comm
