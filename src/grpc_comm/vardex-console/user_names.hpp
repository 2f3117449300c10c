#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace data_comm::console {

// Account names of uids given as text, looked up once each; the uid itself when it has none.
class user_names {
public:
    const std::string& of(std::string_view uid);

private:
    std::unordered_map<std::string, std::string> names_;
};

} // namespace data_comm::console
