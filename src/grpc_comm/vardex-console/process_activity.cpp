/*
 * Keeps one row per process, updated by each counted event, and lists the rows for drawing.
 * Counting and forgetting change the map, while listing only filters, sorts and returns pointers
 * into it. Idle rows go only when forget_idle is called, and a process seen again after that
 * starts from zero.
 */
#include "grpc_comm/vardex-console/process_activity.hpp"

#include "grpc_comm/vardex-console/text_filter.hpp"

#include <algorithm>
#include <tuple>

namespace data_comm::console {

void process_activity::count(const console_event& event, steady::time_point now)
{
    if (event.what != console_event::kind::event || event.tgid == 0)
        return;
    process_activity_row& row = rows_[event.tgid];
    row.tgid = event.tgid;
    ++row.events;
    row.last_seen = now;
    // An event without a field leaves the value learned from an earlier one.
    if (!event.uid.empty())
        row.uid = event.uid;
    if (!event.comm.empty())
        row.comm = event.comm;
    if (!event.exe.empty())
        row.exe = event.exe;
    if (!event.command_line.empty())
        row.command_line = event.command_line;
    // (next_target + 3) % 4 is the slot written last, for instance 3 when next_target is 0.
    // Skipping a repeat of it keeps one busy file from filling all four slots.
    if (!event.target.empty() && event.target != row.recent_targets[(row.next_target + 3) % 4]) {
        row.recent_targets[row.next_target] = event.target;
        row.next_target = (row.next_target + 1) % row.recent_targets.size();
    }
}

void process_activity::forget_idle(steady::time_point now)
{
    std::erase_if(rows_, [&](const auto& entry) { return now - entry.second.last_seen > idle_limit_; });
}

std::vector<const process_activity_row*> process_activity::listed(sort_column column, std::string_view filter,
                                                                  std::size_t limit) const
{
    // The pointers survive later inserts, since unordered_map does not move its elements, but not
    // the erasure of their rows by forget_idle.
    std::vector<const process_activity_row*> shown;
    for (const auto& [tgid, row] : rows_) {
        const auto& t = row.recent_targets;
        if (filter_matches(filter, {row.comm, row.exe, row.command_line, t[0], t[1], t[2], t[3]}))
            shown.push_back(&row);
    }
    const auto before = [column](const process_activity_row* a, const process_activity_row* b) {
        switch (column) {
        case sort_column::events:
            // The event counts are swapped to put larger ones first: 9 events sort before 5
            // because 5 < 9. Equal counts go by ascending tgid, which keeps the order steady
            // between frames.
            return std::tie(b->events, a->tgid) < std::tie(a->events, b->tgid);
        case sort_column::command:
            return std::tie(a->comm, a->tgid) < std::tie(b->comm, b->tgid);
        case sort_column::pid:
            break;
        }
        return a->tgid < b->tgid;
    };
    const std::size_t kept = std::min(limit, shown.size());
    // Only the rows that will be returned are put in order; the rest are cut off unsorted.
    std::partial_sort(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(kept), shown.end(), before);
    shown.resize(kept);
    return shown;
}

} // namespace data_comm::console
