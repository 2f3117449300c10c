/*
 * Pairs start records with their ends. `waiting_` finds a start by thread and kind, while `order_`
 * lists the starts by age for eviction. Both carry the start's number, because a place in `order_`
 * can outlast the start it was made for.
 */
#include "ebpf-agent/render/correlation/pending_changes.hpp"

#include <utility>

namespace vardex::agent::render {

void pending_changes::begin(std::uint32_t thread, std::string_view kind, const changed_file& file,
                            pending_change change)
{
    key where{thread, std::string(kind)};
    // Replacing a waiting start does not grow the map, so it evicts nothing. Stale places are
    // dropped on the way until a live start makes room.
    while (waiting_.size() >= capacity && !order_.empty() && !waiting_.contains(where)) {
        const auto& [oldest, number] = order_.front();
        // If a thread's chmod start 3 was replaced by start 9, the place numbered 3 must not erase
        // start 9.
        if (const auto found = waiting_.find(oldest); found != waiting_.end() && found->second.number == number)
            waiting_.erase(found);
        order_.pop_front();
    }
    const std::uint64_t number = next_number_++;
    waiting_.insert_or_assign(where, entry{file.major, file.minor, file.inode, std::string(file.name),
                                           std::move(change), number});
    // The key is moved only now, after the map has copied it.
    order_.emplace_back(std::move(where), number);
    // Ends take their starts out of `waiting_` only: now and then drop the places they left.
    if (order_.size() > 2 * capacity)
        std::erase_if(order_, [this](const auto& place) {
            const auto found = waiting_.find(place.first);
            return found == waiting_.end() || found->second.number != place.second;
        });
}

std::optional<pending_change> pending_changes::end(std::uint32_t thread, std::string_view kind,
                                                   const changed_file& file)
{
    const auto found = waiting_.find(std::make_tuple(thread, kind));
    if (found == waiting_.end())
        return std::nullopt;
    const entry& start = found->second;
    // Without an inode on both sides, only the names can be compared.
    const bool same_file = start.inode != 0 && file.inode != 0
                               ? start.inode == file.inode && start.major == file.major && start.minor == file.minor
                               : start.name == file.name;
    std::optional<pending_change> change;
    if (same_file)
        change = std::move(found->second.change);
    // Erased even when the files differ, so a leftover start cannot meet a later end.
    waiting_.erase(found);
    return change;
}

} // namespace vardex::agent::render
