/*
 * Remembers the latest path and its time for each process. Look-ups ignore expired entries but
 * leave them in place; they are erased only when a new process needs room in a full table.
 */
#include "ebpf-agent/render/correlation/attribute_commands.hpp"

#include <algorithm>

namespace vardex::agent::render {

void attribute_commands::remember(std::uint32_t tgid, std::string path, clock::time_point now)
{
    // A known process overwrites its own entry, so it needs no room.
    if (entries_.size() >= capacity && !entries_.contains(tgid))
        make_room(now);
    entries_[tgid] = {std::move(path), now};
}

std::optional<std::string> attribute_commands::path_of(std::uint32_t tgid, clock::time_point now) const
{
    const auto found = entries_.find(tgid);
    // An entry exactly two seconds old still counts.
    if (found == entries_.end() || now - found->second.at > window)
        return std::nullopt;
    return found->second.path;
}

void attribute_commands::make_room(clock::time_point now)
{
    std::erase_if(entries_, [now](const auto& item) { return now - item.second.at > window; });
    if (entries_.size() < capacity)
        return;
    // Reached only with a full table, so there is an oldest entry to erase.
    const auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                         [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
    entries_.erase(oldest);
}

} // namespace vardex::agent::render
