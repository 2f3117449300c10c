/*
 * Turns key presses and the process tree into a scrolling list with folds. Key handling only
 * changes state: a pending move, a fold toggled, the event pane opened or closed. The next draw
 * rebuilds the rows, applies the move and paints. The selection is held as a process id and turned
 * into a row again at every frame, so rows may come and go in between. With the pane open, the
 * lower part of the screen shows the selected process's recent events.
 */
#include "grpc_comm/vardex-console/tree_view.hpp"

#include <algorithm>
#include <cstdio>

namespace data_comm::console {
namespace {

constexpr wint_t escape = 27;

// Falls back from the command line to exe and then to comm. The reference points into the node, so
// it must not be kept longer than the node.
const std::string& shown_command(const tree_node& node)
{
    return !node.command_line.empty() ? node.command_line : !node.exe.empty() ? node.exe : node.comm;
}

} // namespace

// Returns whether the key was used. A move is only added up here, because the rows it applies to
// are known once draw has rebuilt them; several presses between two frames add together.
bool tree_mode::key(wint_t key, bool function_key)
{
    if (function_key) {
        if (key == keys::up || key == keys::down)
            pending_move_ += key == keys::up ? -1 : 1;
        else if (key == keys::page_up || key == keys::page_down)
            pending_move_ += key == keys::page_up ? -10 : 10;
        else if (key == keys::enter)
            show_events_ = !show_events_;
        else
            return false;
        return true;
    }
    switch (key) {
    case L'k':
        --pending_move_;
        return true;
    case L'j':
        ++pending_move_;
        return true;
    case L' ':
    case L'f':
        // erase returns how many entries it removed, so a folded process is unfolded and one that
        // was not in the set is folded.
        if (!folded_.erase(selected_))
            folded_.insert(selected_);
        return true;
    case L'\r':
    case L'\n':
    case L'e':
        show_events_ = !show_events_;
        return true;
    case escape:
        show_events_ = false;
        return true;
    default:
        return false;
    }
}

void tree_mode::draw(terminal_screen& screen, const view_state& state, steady::time_point now)
{
    // A fold outlives its process only while the process is still listed.
    std::erase_if(folded_, [this](uint32_t tgid) { return tree_.find(tgid) == nullptr; });
    const std::vector<tree_row> rows = tree_.rows(folded_, state.filter);
    std::size_t ended = 0;
    shown_.clear();
    for (const tree_row& row : rows) {
        shown_.push_back(row.node->tgid);
        ended += row.node->exited ? 1 : 0;
    }
    // The selection follows its process; when that is gone, it stays at the same place.
    const auto at = std::find(shown_.begin(), shown_.end(), selected_);
    std::ptrdiff_t index = at == shown_.end() ? static_cast<std::ptrdiff_t>(selected_row_) : at - shown_.begin();
    // With 5 rows, row 3 and a page down give 13, which is cut to 4. For an empty list the upper
    // bound is held at 0, since clamp needs a range whose end is not below its start.
    index = std::clamp<std::ptrdiff_t>(index + pending_move_, 0, std::max<std::ptrdiff_t>(0, std::ssize(shown_) - 1));
    pending_move_ = 0;
    selected_ = shown_.empty() ? 0 : shown_[static_cast<std::size_t>(index)];
    selected_row_ = static_cast<std::size_t>(index);

    screen.put_own(0, 0,
                   "vardex tree   " + std::to_string(rows.size()) + " processes shown, " + std::to_string(ended) +
                       " ended (kept, dimmed, for 2 minutes)",
                   0, look::heading);
    char head[96];
    std::snprintf(head, sizeof head, " %6s %-10s %6s %6s  %s", "PID", "USER", "FILES", "NET", "COMMAND");
    screen.put_own(1, 0, head, 0, look::heading);

    const int last_row = screen.rows() - 2;
    // With 24 screen rows last_row is 22, and an open pane leaves the list 22 - 10 - 1 = 11 as its
    // last row; the pane then has rows 12 to 22, one for its heading and ten for events.
    const int list_last = show_events_ ? last_row - (last_row - 1) / 2 - 1 : last_row;
    // The list starts at row 2, so a list_last of 11 gives ten rows. At least 1 is kept so that
    // the scrolling below works on a tiny screen.
    const auto room = static_cast<std::size_t>(std::max(list_last - 1, 1));
    const auto selected_index = static_cast<std::size_t>(index);
    // Scrolls no further than needed: with room for 10 and the top at 0, selecting row 12 makes
    // row 3 the top and row 12 the last in view.
    if (selected_index < first_shown_)
        first_shown_ = selected_index;
    else if (selected_index >= first_shown_ + room)
        first_shown_ = selected_index + 1 - room;
    // When rows have gone or the screen has grown, the top moves back so that no room stays empty
    // while rows are hidden above.
    first_shown_ = std::min(first_shown_, rows.size() > room ? rows.size() - room : 0);

    int y = 2;
    for (std::size_t i = first_shown_; i < rows.size() && y <= list_last; ++i, ++y) {
        const tree_row& row = rows[i];
        const tree_node& node = *row.node;
        char numbers[64];
        std::snprintf(numbers, sizeof numbers, "%c%6u %-10.10s %6llu %6llu  ", row.alert_inside ? '!' : ' ',
                      node.tgid, users_.of(node.uid).c_str(), static_cast<unsigned long long>(node.file_events),
                      static_cast<unsigned long long>(node.net_events));
        // The first match wins. A selected row loses its alert style, but the "!" in front of it
        // still shows.
        const look style = node.tgid == selected_ ? look::selected
                         : row.alert_inside       ? look::alert
                         : node.exited            ? look::dim
                         : tree_.is_new(node, now) ? look::fresh
                                                   : look::plain;
        screen.put(y, 0, numbers + row.branch + (row.folded ? "+ " : "") + shown_command(node), 0, style);
    }
    if (show_events_)
        draw_events(screen, list_last + 1, last_row);
}

void tree_mode::draw_events(terminal_screen& screen, int row, int last_row)
{
    // Nothing is found when the list was empty, which sets the selection to 0, or when the process
    // has left the tree.
    const tree_node* node = tree_.find(selected_);
    if (node == nullptr) {
        screen.put_own(row, 0, "no process selected", 0, look::heading);
        return;
    }
    screen.put(row++, 0, "EVENTS OF " + std::to_string(node->tgid) + " " + node->comm + " (newest last)", 0,
               look::heading);
    const auto room = static_cast<std::size_t>(std::max(last_row - row + 1, 0));
    // The oldest events give way: 15 events with room for 10 start at the sixth.
    const std::size_t skipped = node->recent_events.size() > room ? node->recent_events.size() - room : 0;
    for (std::size_t i = skipped; i < node->recent_events.size(); ++i)
        screen.put(row++, 2, node->recent_events[i]);
}

} // namespace data_comm::console
