/*
 * Decides from a file's owner, group and mode whether it may be used as configuration, and throws
 * at the first rule it breaks. The group lookup serves that check and can also be called by
 * itself.
 */
#include "file_check.hpp"

#include "../exceptions.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vardex::libs::config {

std::optional<gid_t> find_group_id(const std::string& name)
{
    // sysconf gives -1 when the system names no size, and 16384 bytes are used then.
    const long suggested = sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    group entry{};
    group* found = nullptr;
    const int rc = getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (rc != 0) {
        // getgrnam_r returns its error instead of setting errno, so it is copied there before the
        // exception is built.
        errno = rc;
        throw errno_exception("Can not get group details for groupname '" + name + "'");
    }
    if (found == nullptr)
        return std::nullopt;
    return found->gr_gid;
}

void check_config_file(const std::string& path)
{
    struct stat status{};
    if (stat(path.c_str(), &status) != 0)
        throw errno_exception("Can not stat");

    // Without a "vardex" group this falls back to 0, root's group, which is accepted anyway.
    const gid_t admin_group = find_group_id("vardex").value_or(0);
    if (status.st_uid != 0 && status.st_uid != geteuid())
        throw lib_exception("Insecure owner: " + std::to_string(status.st_uid));
    if (status.st_gid != 0 && status.st_gid != getegid() && status.st_gid != admin_group)
        throw lib_exception("Insecure group: " + std::to_string(status.st_gid));
    // Mode 0640 passes all three tests, 0660 fails this one, and 0644 fails the last.
    if (status.st_mode & S_IWGRP)
        throw lib_exception("Is group writeable");
    if (status.st_mode & S_IWOTH)
        throw lib_exception("Is other writeable");
    if (status.st_mode & S_IROTH)
        throw lib_exception("Is other readable");
}

} // namespace vardex::libs::config
