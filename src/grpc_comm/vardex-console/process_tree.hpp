#pragma once

#include "grpc_comm/vardex-console/console_event.hpp"
#include "grpc_comm/vardex-console/rate_history.hpp"

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace data_comm::console {

// One process as `vardex tree` knows it, keyed by its tgid.
struct tree_node {
    uint32_t tgid = 0;
    uint32_t ppid = 0;
    std::string uid, comm, exe, command_line;
    uint64_t file_events = 0, net_events = 0;
    steady::time_point first_seen;
    uint64_t last_activity = 0; // the tree's count of events at this process's last one
    std::optional<steady::time_point> exited;
    bool shell_alert = false;
    std::deque<std::string> recent_events; // newest last
};

// A node's place in the drawn tree.
struct tree_row {
    const tree_node* node = nullptr;
    std::string branch;        // "│  ├─ ": the lines that lead to the node from its root
    bool folded = false;       // has children that are hidden
    bool alert_inside = false; // a reverse shell in it or below it
};

// The processes that run now and those that ran in the last `linger`, built from every event
// (each names its process and that process's parent): exec lines give the command line, exit
// lines the end. An exited process stays, dimmed, for `linger` and is then dropped; its
// children then hang from the root.
class process_tree {
public:
    static constexpr std::size_t kept_events = 32;

    // An exit the agent could not report (its ring was full) would leave a process for good:
    // beyond `capacity` processes, those silent the longest go.
    explicit process_tree(std::chrono::seconds linger = std::chrono::minutes(2),
                          std::chrono::seconds fresh = std::chrono::seconds(5), std::size_t capacity = 20'000)
        : linger_(linger), fresh_(fresh), capacity_(capacity)
    {
    }

    void take(const console_event& event, steady::time_point now);
    // Drops the processes that exited more than `linger` ago, then the longest silent ones
    // beyond the capacity.
    void expire(steady::time_point now);

    // The tree in drawing order (roots and siblings by pid). With a filter, the processes whose
    // command, program or command line holds it, with their ancestors for context; the
    // children of a folded process are left out.
    std::vector<tree_row> rows(const std::set<uint32_t>& folded, std::string_view filter) const;

    const tree_node* find(uint32_t tgid) const;
    bool is_new(const tree_node& node, steady::time_point now) const { return now - node.first_seen < fresh_; }

private:
    tree_node& node_for(uint32_t tgid, steady::time_point now);

    std::chrono::seconds linger_, fresh_;
    std::size_t capacity_;
    uint64_t events_ = 0;
    std::map<uint32_t, tree_node> nodes_;
};

} // namespace data_comm::console
