/*
 * Folds events into one record per process and turns those records into the indented rows of a
 * tree. take() creates and updates the records, and expire() thins them out. rows() works in two
 * passes: tree_walk goes down from the roots and gathers for a node what its subtree holds, then
 * emit() goes down the same links and writes the rows. The rows and find() hand out pointers into
 * nodes_, which stay good until take() or expire() erases that process.
 */
#include "grpc_comm/vardex-console/process_tree.hpp"

#include "ebpf-kernel/ebpf_types.h"
#include "grpc_comm/vardex-console/text_filter.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace data_comm::console {
namespace {

constexpr uint32_t file_topics = CREATEFILE | DELFILE | SETFILEATTR | WRITEFILE | READFILE;
constexpr uint32_t network_topics = CONNECTNET | ACCESSPORT;
// Deeper chains (a fork bomb's, say) continue as trees of their own rather than deepen the stack.
constexpr int max_depth = 200;

// The name test take() uses to tell a new process from late events of the one that ended under the
// same pid.
bool starts_a_process(std::string_view event_name)
{
    return event_name.starts_with("createprocess_") || event_name == "execve_cmd";
}

// One pass over the nodes for rows(): which subtrees hold a match or an alert.
class tree_walk {
public:
    // match and alert cover the node itself and what was walked below it, so an ancestor of a
    // match counts as a match too and stays visible under a filter.
    struct summary {
        bool match = false;
        bool alert = false;
        std::vector<const tree_node*> children; // those walked from this node, by pid
    };

    // Indexes children by parent once, so the walk need not search all nodes for them. A node that
    // names itself as parent is left out, as is one whose parent is unknown; is_root() accepts
    // exactly these. The map's order puts siblings in pid order.
    tree_walk(const std::map<uint32_t, tree_node>& nodes, std::string_view filter) : nodes_(nodes), filter_(filter)
    {
        for (const auto& [tgid, node] : nodes)
            if (node.ppid != tgid && nodes.contains(node.ppid))
                children_[node.ppid].push_back(&node);
    }

    const summary& walk(const tree_node& node, int depth)
    {
        // Marked before the descent, so that a circle of parent links ends when it comes back to
        // this node.
        seen_.insert(node.tgid);
        // This reference, like the child list looped over below, survives the insertions made by
        // the recursion: an unordered_map may rehash, but its elements do not move.
        summary& own = summaries_[node.tgid];
        own.match = filter_matches(filter_, {node.comm, node.exe, node.command_line});
        own.alert = node.shell_alert;
        if (depth < max_depth)
            for (const tree_node* child : children_[node.tgid]) {
                // A node already walked belongs to another place in the tree; skipping it keeps
                // each process to one row.
                if (seen_.contains(child->tgid))
                    continue;
                const summary& below = walk(*child, depth + 1);
                own.match |= below.match;
                own.alert |= below.alert;
                summaries_[node.tgid].children.push_back(child);
            }
        return summaries_[node.tgid];
    }

    bool seen(uint32_t tgid) const { return seen_.contains(tgid); }
    const summary& of(uint32_t tgid) { return summaries_[tgid]; }
    bool is_root(const tree_node& node) const { return node.ppid == node.tgid || !nodes_.contains(node.ppid); }

private:
    const std::map<uint32_t, tree_node>& nodes_;
    std::string_view filter_;
    std::unordered_map<uint32_t, std::vector<const tree_node*>> children_;
    std::unordered_map<uint32_t, summary> summaries_;
    std::unordered_set<uint32_t> seen_;
};

// `branch` is drawn in front of this node, `lead` is the start of the prefix for its children.
// Below a root, a child that is not the last gets "├─ " and passes on "│  ", so its own last child
// is drawn with "│  └─ "; below a last child the lead is blank instead.
void emit(tree_walk& walk, const tree_node& node, const std::set<uint32_t>& folded, const std::string& branch,
          const std::string& lead, std::vector<tree_row>& rows)
{
    const tree_walk::summary& own = walk.of(node.tgid);
    std::vector<const tree_node*> shown;
    for (const tree_node* child : own.children)
        if (walk.of(child->tgid).match)
            shown.push_back(child);
    // A folded process counts as folded only while it has children to hide, which under a filter
    // means matching ones. Its row still carries an alert from anywhere below, so folding does not
    // hide that.
    const bool fold = folded.contains(node.tgid) && !shown.empty();
    rows.push_back({&node, branch, fold, own.alert});
    if (fold)
        return;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const bool last = i + 1 == shown.size();
        emit(walk, *shown[i], folded, lead + (last ? "└─ " : "├─ "), lead + (last ? "   " : "│  "), rows);
    }
}

} // namespace

tree_node& process_tree::node_for(uint32_t tgid, steady::time_point now)
{
    // try_emplace leaves a known process untouched, so first_seen keeps the time of the first
    // event and is_new() does not start over.
    auto [at, added] = nodes_.try_emplace(tgid);
    if (added) {
        at->second.tgid = tgid;
        at->second.first_seen = now;
    }
    return at->second;
}

void process_tree::take(const console_event& event, steady::time_point now)
{
    // An alert names its process by pid alone, and may be the first that is heard of it; the
    // record is then created here with its other fields still empty.
    if (event.what == console_event::kind::shell_alert && event.pid != 0) {
        tree_node& node = node_for(event.pid, now);
        node.shell_alert = true;
        node.last_activity = ++events_;
        return;
    }
    if (event.what != console_event::kind::event || event.tgid == 0)
        return;
    // The pid of a process that ended is being used again.
    if (const auto old = nodes_.find(event.tgid);
        old != nodes_.end() && old->second.exited && starts_a_process(event.event_name))
        nodes_.erase(old);
    // A process just erased above starts afresh here, with new counters, a new first_seen and no
    // alert.
    tree_node& node = node_for(event.tgid, now);
    node.last_activity = ++events_;
    // Events carry differing sets of fields. An absent one, 0 or empty, must not wipe what an
    // earlier event told.
    if (event.ppid != 0)
        node.ppid = event.ppid;
    if (!event.uid.empty())
        node.uid = event.uid;
    if (!event.comm.empty())
        node.comm = event.comm;
    if (!event.exe.empty())
        node.exe = event.exe;
    if (event.event_name == "execve_cmd" && !event.command_line.empty())
        node.command_line = event.command_line;
    // A thread's end is not its process's.
    if (event.event_name.starts_with("destoryprocess_") && (event.pid == event.tgid || event.pid == 0))
        node.exited = now;
    if ((event.topic & file_topics) != 0)
        ++node.file_events;
    if ((event.topic & network_topics) != 0)
        ++node.net_events;
    std::string summary = event.event_name;
    if (const std::string& detail = event.command_line.empty() ? event.target : event.command_line; !detail.empty())
        summary += " " + detail;
    // One entry is added per event, so removing one from the front is enough to keep the bound.
    node.recent_events.push_back(std::move(summary));
    if (node.recent_events.size() > kept_events)
        node.recent_events.pop_front();
}

void process_tree::expire(steady::time_point now)
{
    std::erase_if(nodes_, [&](const auto& entry) { return entry.second.exited && now - *entry.second.exited > linger_; });
    if (nodes_.size() <= capacity_)
        return;
    // last_activity values are distinct, since events_ grows before each assignment. The boundary
    // is therefore the smallest of the `capacity_` largest values, and exactly that many processes
    // stay. With a capacity of 3 and activities 5, 1, 4, 2, 3 the boundary lands on 3, and 1 and 2
    // go.
    std::vector<uint64_t> activity;
    activity.reserve(nodes_.size());
    for (const auto& [tgid, node] : nodes_)
        activity.push_back(node.last_activity);
    const auto boundary = activity.end() - static_cast<std::ptrdiff_t>(capacity_);
    std::nth_element(activity.begin(), boundary, activity.end());
    const uint64_t oldest_kept = *boundary;
    std::erase_if(nodes_, [&](const auto& entry) { return entry.second.last_activity < oldest_kept; });
}

const tree_node* process_tree::find(uint32_t tgid) const
{
    const auto at = nodes_.find(tgid);
    return at == nodes_.end() ? nullptr : &at->second;
}

std::vector<tree_row> process_tree::rows(const std::set<uint32_t>& folded, std::string_view filter) const
{
    // The walk must be complete before emit() runs, because a row depends on matches and alerts
    // further down. Example of a leftover: if 10 has parent 20 and 20 has parent 10, neither is a
    // root; 10 comes first by pid, becomes one, and 20 hangs below it.
    tree_walk walk(nodes_, filter);
    std::vector<const tree_node*> roots;
    for (const auto& [tgid, node] : nodes_)
        if (walk.is_root(node)) {
            walk.walk(node, 0);
            roots.push_back(&node);
        }
    // Left over: parent links that run in a circle (pids used again) and chains past max_depth.
    for (const auto& [tgid, node] : nodes_)
        if (!walk.seen(tgid)) {
            walk.walk(node, 0);
            roots.push_back(&node);
        }
    std::vector<tree_row> rows;
    for (const tree_node* root : roots)
        if (walk.of(root->tgid).match)
            emit(walk, *root, folded, "", "", rows);
    return rows;
}

} // namespace data_comm::console
