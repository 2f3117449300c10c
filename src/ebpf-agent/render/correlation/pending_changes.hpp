#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace vardex::agent::render {

// The values a change's start record saw, for its end record's line.
struct pending_change {
    std::string new_value;
    std::string old_value;
};

// The file a change record names: its device and inode when the probe had the file's entry
// (inode 0 when not), and the name it shows.
struct changed_file {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint64_t inode = 0;
    std::string_view name;
};

// Starts of attribute changes waiting for their ends. A thread makes one system call at a
// time, so each thread has at most one waiting start of each kind: no other thread's change,
// of this process or another, can take or replace it. An end takes it when it names the same
// file (the same device and inode where both records carry them, else the same name); a start
// left by an end that never came goes with the thread's next end of that kind. Bounded: once
// full, the oldest start goes.
class pending_changes {
public:
    static constexpr std::size_t capacity = 1024;

    void begin(std::uint32_t thread, std::string_view kind, const changed_file& file, pending_change change);
    // That thread's start of this change, taken out; nothing when there was none for this file.
    std::optional<pending_change> end(std::uint32_t thread, std::string_view kind, const changed_file& file);

    std::size_t size() const { return waiting_.size(); }

private:
    using key = std::tuple<std::uint32_t, std::string>;
    struct entry {
        std::uint32_t major;
        std::uint32_t minor;
        std::uint64_t inode;
        std::string name;
        pending_change change;
        std::uint64_t number; // when it began, to tell a stale place in `order_` from a live one
    };

    std::map<key, entry, std::less<>> waiting_;
    std::deque<std::pair<key, std::uint64_t>> order_;
    std::uint64_t next_number_ = 0;
};

} // namespace vardex::agent::render
