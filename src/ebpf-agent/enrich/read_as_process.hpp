#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace vardex::agent::enrich {

// Whose rights a read of a monitored file runs with: the process that changed the file.
struct file_reader_identity {
    uid_t uid;
    gid_t gid;
};

// Runs `read` on a dedicated thread whose file-system identity is `who`: file-system uid and gid
// set (per thread, by raw system call), no supplementary groups, and, for any uid but 0, no
// effective capabilities either (CAP_SYS_ADMIN would still show trusted.* attributes). So the
// result never holds more than that process could read itself. Empty when the identity cannot
// be taken. One read at a time; the caller waits for it.
std::string read_as(const file_reader_identity& who, const std::function<std::string()>& read);

} // namespace vardex::agent::enrich
