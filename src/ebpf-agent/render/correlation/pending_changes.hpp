#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace vardex::agent::render {

// The values a change's start record saw, for its end record's line.
struct pending_change {
    std::string new_value;
    std::string old_value;
};

// Starts of attribute changes waiting for their ends, each under the thread that made it, the
// kind of change and the file as both records name it: no other thread's change, of this
// process or another, can take or replace it. Bounded: once full, the oldest start goes.
class pending_changes {
public:
    static constexpr std::size_t capacity = 1024;

    void begin(std::uint32_t thread, std::string_view kind, std::string_view file, pending_change change);
    // That thread's start of this change, taken out; nothing when there was none.
    std::optional<pending_change> end(std::uint32_t thread, std::string_view kind, std::string_view file);

    std::size_t size() const { return waiting_.size(); }

private:
    using key = std::tuple<std::uint32_t, std::string, std::string>;
    struct entry {
        pending_change change;
        std::uint64_t number; // when it began, to tell a stale place in `order_` from a live one
    };

    std::map<key, entry, std::less<>> waiting_;
    std::deque<std::pair<key, std::uint64_t>> order_;
    std::uint64_t next_number_ = 0;
};

} // namespace vardex::agent::render
