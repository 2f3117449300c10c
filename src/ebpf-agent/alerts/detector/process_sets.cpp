#include "ebpf-agent/alerts/detector/process_sets.hpp"

#include <algorithm>
#include <unordered_set>

namespace vardex::agent::detector {

// The tree changes while it is read and pids are reused, so a pid already met
// is never followed again: a reused pid cannot turn the walk into a cycle.

std::vector<process_id> descendants(process_id pid)
{
    std::vector<process_id> found;
    std::unordered_set<process_id> seen{pid};
    std::vector<process_id> pending;
    auto push_children = [&](process_id parent) {
        auto children = read_children(parent);
        std::for_each(children.rbegin(), children.rend(), [&](process_id child) { pending.push_back(child); });
    };
    push_children(pid);
    while (!pending.empty()) {
        process_id next = pending.back();
        pending.pop_back();
        if (!seen.insert(next).second)
            continue;
        found.push_back(next);
        push_children(next);
    }
    return found;
}

std::vector<process_id> relatives(process_id pid)
{
    auto parent = read_parent(pid);
    if (!parent)
        return {};
    auto found = descendants(*parent);
    std::erase(found, pid);
    return found;
}

std::optional<process_id> leaf_child(process_id pid)
{
    std::optional<process_id> leaf;
    std::unordered_set<process_id> seen{pid};
    for (process_id at = pid;;) {
        auto children = read_children(at);
        if (children.empty() || !seen.insert(children.front()).second)
            return leaf;
        leaf = at = children.front();
    }
}

} // namespace vardex::agent::detector
