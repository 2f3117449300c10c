#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace vardex::agent::render {

// The file that an attribute tool (setfattr, setfacl, ...) named on its command line, per process,
// so that only an attribute change of that same process, shortly after, is paired with it.
class attribute_commands {
public:
    using clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds window{2};
    static constexpr std::size_t capacity = 256;

    void remember(std::uint32_t tgid, std::string path, clock::time_point now);
    // The path that process `tgid` named within the window before `now`, if any.
    std::optional<std::string> path_of(std::uint32_t tgid, clock::time_point now) const;

private:
    struct entry {
        std::string path;
        clock::time_point at;
    };
    void make_room(clock::time_point now);

    std::unordered_map<std::uint32_t, entry> entries_;
};

} // namespace vardex::agent::render
