#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace data_comm {

// Account names of uids given as text, looked up once each; the uid itself when it has none.
// Bounded: past max_users names the cache starts again, so a host with many users costs
// look-ups, not memory.
class user_names {
public:
    static constexpr std::size_t max_users = 4096;

    std::string of(std::string_view uid);

private:
    std::unordered_map<std::string, std::string> names_;
};

} // namespace data_comm
