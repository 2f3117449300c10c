#pragma once

#include "grpc_comm/vardex-console/console_event.hpp"
#include "grpc_comm/vardex-console/rate_history.hpp"

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace data_comm::console {

// One process as `vardex top` lists it.
struct process_activity_row {
    uint32_t tgid = 0;
    std::string uid, comm, exe, command_line;
    uint64_t events = 0;
    // The last few files and addresses it touched, for the filter.
    std::array<std::string, 4> recent_targets;
    std::size_t next_target = 0;
    steady::time_point last_seen;
};

enum class sort_column { events, pid, command };

// Events counted per process (by tgid) since the view started; a process silent for
// `idle_limit` is forgotten, so a long run with many short processes stays small.
class process_activity {
public:
    explicit process_activity(std::chrono::seconds idle_limit = std::chrono::minutes(5)) : idle_limit_(idle_limit) {}

    void count(const console_event& event, steady::time_point now);
    void forget_idle(steady::time_point now);

    // Up to `limit` processes that match `filter` (command, program, command line or a recent
    // target), ordered by `column`: most events first, or by pid or command ascending.
    std::vector<const process_activity_row*> listed(sort_column column, std::string_view filter,
                                                    std::size_t limit) const;
    std::size_t size() const { return rows_.size(); }

private:
    std::chrono::seconds idle_limit_;
    std::unordered_map<uint32_t, process_activity_row> rows_;
};

} // namespace data_comm::console
