/*
 * Resolves a numeric uid through the system's account database and keeps the answer, found or not,
 * for the life of the object.
 */
#include "grpc_comm/vardex-console/user_names.hpp"

#include <pwd.h>

#include <charconv>
#include <vector>

namespace data_comm::console {

const std::string& user_names::of(std::string_view uid)
{
    const std::string key(uid);
    if (const auto known = names_.find(key); known != names_.end())
        return known->second;
    std::string name = key;
    uid_t number = 0;
    const auto [end, failure] = std::from_chars(uid.data(), uid.data() + uid.size(), number);
    // The number must use up the whole text: "12x" stops early and is kept as its own name.
    if (failure == std::errc() && end == uid.data() + uid.size()) {
        passwd entry{}, *found = nullptr;
        std::vector<char> buffer(4096);
        if (getpwuid_r(number, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
            name = found->pw_name;
    }
    // Map elements do not move on a rehash, so references handed out earlier stay valid.
    return names_.emplace(key, std::move(name)).first->second;
}

} // namespace data_comm::console
