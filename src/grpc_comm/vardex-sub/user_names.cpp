/*
 * Maps a uid in text form to an account name through a cache keyed by that text. The cache has no
 * lock, so threads sharing one object must take turns.
 */
#include "grpc_comm/vardex-sub/user_names.hpp"

#include <pwd.h>

#include <charconv>
#include <vector>

namespace data_comm {

std::string user_names::of(std::string_view uid)
{
    std::string key(uid);
    if (const auto known = names_.find(key); known != names_.end())
        return known->second;
    // The text itself is the fallback for malformed numbers, unknown uids and failed look-ups, and
    // it is cached like a real name.
    std::string name = key;
    uid_t number = 0;
    const auto [end, failure] = std::from_chars(uid.data(), uid.data() + uid.size(), number);
    if (failure == std::errc() && end == uid.data() + uid.size()) {
        passwd entry{}, *found = nullptr;
        std::vector<char> buffer(16384);
        if (getpwuid_r(number, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
            name = found->pw_name;
    }
    // Clearing before the insert keeps the size within max_users.
    if (names_.size() >= max_users)
        names_.clear();
    names_.emplace(std::move(key), name);
    return name;
}

} // namespace data_comm
