/*
 * Decides whether a path leads to a root-owned regular file through steps that only root can
 * change, and otherwise returns the reason as text. It resolves the path itself, one name at a
 * time with lstat, so that each directory and link on the way is examined and not just the final
 * target. The names still to visit wait in a queue, and a link's target is put at its front. The
 * current directory and its status must change together, as the status is what the next name is
 * judged by.
 */
#include "root_owned_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

namespace vardex::libs {

namespace {

constexpr int link_limit = 40; // the kernel's own limit when it resolves a path

bool writable_by_others(const struct stat& status) { return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// Whether only root can replace or remove the entry `entry` of `directory`.
bool guards_entry(const struct stat& directory, const struct stat& entry)
{
    // An owner other than root could change the directory's mode or entries at will, so the sticky
    // bit is no help here.
    if (directory.st_uid != 0)
        return false;
    if (!writable_by_others(directory))
        return true;
    // In a directory of mode 1777 an entry of root passes, while one owned by uid 1000 fails
    // because that user may rename it.
    return (directory.st_mode & S_ISVTX) != 0 && entry.st_uid == 0;
}

void push_front_parts(std::deque<std::string>& parts, const std::string& path)
{
    std::vector<std::string> split;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        // Empty parts are dropped, so //usr///bin gives usr and bin.
        if (end > start)
            split.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    // Inserted as one block to keep their order: target ../b with c still waiting gives .., b, c.
    parts.insert(parts.begin(), split.begin(), split.end());
}

std::string parent_of(const std::string& directory)
{
    const std::size_t slash = directory.rfind('/');
    // The parent of /usr is /, and / is its own parent.
    return slash == 0 ? std::string("/") : directory.substr(0, slash);
}

std::string joined(const std::string& directory, const std::string& name)
{
    return directory == "/" ? "/" + name : directory + "/" + name;
}

std::optional<std::string> stat_failure(const std::string& path)
{
    // Reads errno, so it must be called right after the failing lstat.
    return "can not stat '" + path + "': " + std::strerror(errno);
}

} // namespace

std::optional<std::string> find_untrusted_step(const std::string& path, last_link link)
{
    if (path.empty() || path.front() != '/')
        return "'" + path + "' is not an absolute path";
    if (path.back() == '/')
        return "'" + path + "' names a directory, not a regular file";
    std::deque<std::string> parts;
    push_front_parts(parts, path);
    if (parts.empty())
        return "'/' is not a regular file";

    // `directory` is always the resolved form of the walk so far, each of its
    // ancestors already proven root's.
    std::string directory = "/";
    struct stat directory_status{};
    if (lstat("/", &directory_status) != 0)
        return stat_failure("/");
    int links = 0;
    while (!parts.empty()) {
        const std::string name = parts.front();
        parts.pop_front();
        if (name == ".")
            continue;
        if (name == "..") {
            // Cutting the text is correct only because directory holds no links; otherwise ..
            // could lead elsewhere than the kernel goes.
            directory = parent_of(directory);
            if (lstat(directory.c_str(), &directory_status) != 0)
                return stat_failure(directory);
            continue;
        }
        const std::string entry = joined(directory, name);
        struct stat status{};
        if (lstat(entry.c_str(), &status) != 0)
            return stat_failure(entry);
        if (!guards_entry(directory_status, status))
            return "directory '" + directory + "' lets others than root replace '" + name + "'";
        // A link's target may add names later, so this is worked out anew for each entry.
        const bool last = parts.empty();
        if (S_ISLNK(status.st_mode)) {
            if (last && link == last_link::refuse)
                return "'" + entry + "' is a symbolic link";
            // Also ends loops such as a -> b -> a: 40 links are followed, the 41st is refused.
            if (++links > link_limit)
                return "too many symbolic links in '" + path + "'";
            // The spare byte reveals a target that grew after lstat: for a size of 7 the buffer
            // has 8, and a result of 8 may be cut short.
            std::vector<char> target(static_cast<std::size_t>(status.st_size) + 1);
            const ssize_t length = readlink(entry.c_str(), target.data(), target.size());
            if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
                return "can not read the symbolic link '" + entry + "'";
            const std::string target_path(target.data(), static_cast<std::size_t>(length));
            // A relative target continues from the directory that holds the link, so only an
            // absolute one resets the walk.
            if (target_path.front() == '/') {
                directory = "/";
                if (lstat("/", &directory_status) != 0)
                    return stat_failure("/");
            }
            push_front_parts(parts, target_path);
            continue;
        }
        if (!last) {
            if (!S_ISDIR(status.st_mode))
                return "'" + entry + "' is not a directory";
            directory = entry;
            directory_status = status;
            continue;
        }
        if (!S_ISREG(status.st_mode))
            return "'" + entry + "' is not a regular file";
        // A guarded name isn't enough, since an owner or group writer could change the contents:
        // mode 0644 passes, 0664 doesn't.
        if (status.st_uid != 0)
            return "'" + entry + "' is owned by uid " + std::to_string(status.st_uid) + ", not by root";
        if (writable_by_others(status))
            return "'" + entry + "' is writable by group or others";
        return std::nullopt;
    }
    // Reached when the names run out on a directory, as with /usr/.. or a link to /.
    return "'" + path + "' names a directory, not a regular file";
}

} // namespace vardex::libs
