/*
 * Reads whole files and replaces them in one step, by filling and checking a temporary file before
 * it is renamed over the target.
 */
#include "file_replace.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace vardex::desktop {

namespace {

bool write_all(int fd, std::string_view contents)
{
    // write may take only part: if 4 of 10 bytes go out, the next round sends the remaining 6.
    while (!contents.empty()) {
        ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        contents.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

bool fill_temporary(int fd, std::string_view contents, const struct stat& old)
{
    if (!write_all(fd, contents))
        return false;
    // The owner is set before the mode because chown can clear the set-user-ID and set-group-ID
    // bits.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    if (::fchmod(fd, old.st_mode & 07777) != 0)
        return false;
    return ::fsync(fd) == 0;
}

} // namespace

std::optional<std::string> read_whole_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // An empty file yields an empty string, not the empty optional.
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return std::move(text).str();
}

bool replace_file(const std::string& path, std::string_view contents, const candidate_check& accept)
{
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr)
        return false;
    struct stat old {};
    if (::stat(resolved, &old) != 0 || !S_ISREG(old.st_mode))
        return false;

    std::string target(resolved);
    // The same directory means the same file system, which rename needs to be atomic.
    std::string temporary = target.substr(0, target.rfind('/') + 1) + ".vardex-edit.XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    bool filled = fill_temporary(fd, contents, old);
    bool closed = ::close(fd) == 0;
    // The order matters: accept sees only a flushed, closed file, and rename runs last.
    if (!filled || !closed || (accept && !accept(temporary)) || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace vardex::desktop
