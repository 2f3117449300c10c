/*
 * Looks up users and groups by name through the reentrant libc calls. Both functions pass a lambda
 * to with_growing_buffer, which repeats it with a larger buffer while it reports ERANGE.
 */
#include "account_lookup.hpp"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <vector>

namespace vardex::intervention {

namespace {

// Doubling from 4096 reaches the limit of 1 MiB after eight steps. The limit is itself tried once,
// and an ERANGE there is returned to the caller.
constexpr std::size_t initial_buffer = 4096;
constexpr std::size_t largest_buffer = 1 << 20;

// Calls `lookup(buffer)` until the entry fits; returns its error number.
template <typename Lookup>
int with_growing_buffer(Lookup lookup)
{
    std::vector<char> buffer(initial_buffer);
    for (;;) {
        const int rc = lookup(buffer);
        if (rc != ERANGE || buffer.size() >= largest_buffer)
            return rc;
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

int lookup_group(const std::string& name, std::optional<gid_t>& found)
{
    // Without this, a value left from an earlier call would look like a match.
    found.reset();
    return with_growing_buffer([&](std::vector<char>& buffer) {
        group entry{};
        group* result = nullptr;
        const int rc = getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result);
        // Zero with a null result means that no such group exists. The number is copied out
        // because entry and buffer do not outlive the look-up.
        if (rc == 0 && result != nullptr)
            found = result->gr_gid;
        return rc;
    });
}

int lookup_user(const std::string& name, std::optional<user_account>& found)
{
    found.reset();
    return with_growing_buffer([&](std::vector<char>& buffer) {
        passwd entry{};
        passwd* result = nullptr;
        const int rc = getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result);
        if (rc == 0 && result != nullptr)
            found = user_account{result->pw_uid, result->pw_gid};
        return rc;
    });
}

} // namespace vardex::intervention
