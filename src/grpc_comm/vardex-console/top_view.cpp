/*
 * Draws the top view from three sources: the stream's health, event rates per topic and activity
 * per process. take() feeds them, tick() moves them on in time, and draw() reads them, so tick()
 * has to come before draw() for the rates to be current. The draw_ helpers stack downwards:
 * draw_losses() and draw_rates() return the next free row, from which the following block starts.
 */
#include "grpc_comm/vardex-console/top_view.hpp"

#include "grpc_comm/vardex-console/sparkline.hpp"
#include "grpc_comm/vardex-sub/topic_mask.hpp"

#include <cstdio>
#include <string>

namespace data_comm::console {
namespace {

std::string_view sort_name(sort_column column)
{
    switch (column) {
    case sort_column::events:
        return "events";
    case sort_column::pid:
        return "pid";
    case sort_column::command:
        return "command";
    }
    return "";
}

// Slot numbers are bit positions, so shifting 1 by the slot gives back the topic. A bit without a
// known name is still listed, by its number.
std::string slot_name(std::size_t slot)
{
    if (slot == rate_history::slots - 1)
        return "OTHER";
    const std::string_view name = topic_name(1u << slot);
    return name.empty() ? "BIT" + std::to_string(slot) : std::string(name);
}

// Values arrive as doubles and are shown as whole numbers, the fraction cut off.
std::string counts_text(const std::vector<std::pair<std::string, double>>& counts)
{
    std::string text;
    for (const auto& [label, value] : counts)
        text += "  " + label + " " + std::to_string(static_cast<uint64_t>(value));
    return text.empty() ? "  none reported" : text;
}

} // namespace

// `metrics` may be null; draw_losses() then shows a hint in place of the figures.
top_mode::top_mode(steady::time_point start, const metrics_poller* metrics) : rates_(start), metrics_(metrics) {}

void top_mode::take(const console_event& event, steady::time_point now)
{
    health_.note(event);
    // A loss is an announcement about the stream, not something a process did, so it enters
    // neither the rates nor the process list.
    if (event.what == console_event::kind::loss)
        return;
    rates_.count(event.topic, now);
    processes_.count(event, now);
}

void top_mode::tick(steady::time_point now)
{
    rates_.advance(now);
    processes_.forget_idle(now);
}

bool top_mode::key(wint_t key, bool function_key)
{
    // False tells the caller that the key was not used here. The function_key test matters because
    // a key code could equal a character's number.
    if (function_key || key != L's')
        return false;
    // Cycles events, pid, command and back to events.
    sort_ = sort_ == sort_column::events ? sort_column::pid
          : sort_ == sort_column::pid    ? sort_column::command
                                         : sort_column::events;
    return true;
}

void top_mode::draw(terminal_screen& screen, const view_state& state, steady::time_point)
{
    uint64_t per_second = 0;
    for (std::size_t slot = 0; slot < rate_history::slots; ++slot)
        per_second += rates_.per_second(slot);
    screen.put_own(0, 0,
                   "vardex top   " + std::to_string(per_second) + " events/s   " +
                       std::to_string(processes_.size()) + " processes",
                   0, look::heading);
    // The bottom line is left free. On 24 rows last_row is 22; without metrics the losses fill
    // rows 1 and 2, so the rates may use rows 4 to 13. If they do, the process heading falls on
    // row 15 and rows 16 to 22 list processes.
    const int last_row = screen.rows() - 2;
    int row = draw_losses(screen, 1, state);
    // The rates take at most half of what is left; the processes the rest.
    row = draw_rates(screen, row + 1, row + 1 + (last_row - row) / 2);
    draw_processes(screen, row + 1, last_row, state);
}

int top_mode::draw_losses(terminal_screen& screen, int row, const view_state& state)
{
    std::string own = "this view: received " + std::to_string(health_.received) + "  last seq " +
                      std::to_string(health_.last_seq) + "  lost " + std::to_string(health_.lost());
    for (const auto& [cause, count] : health_.lost_by_cause)
        own += " " + cause + ":" + std::to_string(count);
    own += "  dropped by the screen " + std::to_string(state.dropped);
    if (health_.last_lag)
        own += "  lag " + std::to_string(health_.last_lag->count()) + " s (max " +
               std::to_string(health_.max_lag.count()) + " s)";
    else
        own += "  lag: no timestamp yet";
    // put(), not put_own(): the cause names come from the stream.
    screen.put(row++, 0, own);
    if (metrics_ == nullptr) {
        screen.put_own(row++, 0, "rings and other subscribers: give --metrics URL to see their losses", 0, look::dim);
        return row;
    }
    // One reading is kept for the whole block, so the state tested and the figures shown belong
    // together.
    const metrics_poller::reading reading = metrics_->last();
    if (!reading.done) {
        screen.put_own(row++, 0, "metrics: waiting for the first scrape", 0, look::dim);
    } else if (!reading.error.empty()) {
        screen.put(row++, 0, "metrics: " + reading.error, 0, look::alert);
    } else {
        screen.put(row++, 0, "lost in rings:" + counts_text(reading.losses.rings));
        screen.put(row++, 0, "lost by all subscribers:" + counts_text(reading.losses.subscribers));
    }
    return row;
}

int top_mode::draw_rates(terminal_screen& screen, int row, int last_row)
{
    constexpr int name_width = 16, rate_width = 8;
    char head[64];
    std::snprintf(head, sizeof head, "%-*s%*s  LAST %zu S", name_width, "TYPE", rate_width, "/S", rate_history::seconds);
    screen.put_own(row++, 0, head, 0, look::heading);
    // What is left beside the name, the rate and two spaces, less the screen's unused last column.
    // At 80 columns that is 53, so sparkline() draws the newest 53 of the 60 values.
    const int spark_width = screen.columns() - 1 - name_width - rate_width - 2;
    for (std::size_t slot = 0; slot < rate_history::slots && row <= last_row; ++slot) {
        const std::vector<uint64_t> history = rates_.history(slot);
        const uint64_t now = rates_.per_second(slot);
        // A topic keeps its line until its whole history is zero, so a short pause does not make
        // the lines below jump. Silent topics take no row, leaving space for later slots.
        bool active = false;
        for (uint64_t value : history)
            active |= value != 0;
        if (!active)
            continue;
        char line[64];
        std::snprintf(line, sizeof line, "%-*s%*llu  ", name_width, slot_name(slot).c_str(), rate_width,
                      static_cast<unsigned long long>(now));
        screen.put_own(row, 0, line);
        screen.put_own(row++, name_width + rate_width + 2, sparkline(history, static_cast<std::size_t>(spark_width)));
    }
    return row;
}

void top_mode::draw_processes(terminal_screen& screen, int row, int last_row, const view_state& state)
{
    char head[96];
    // The widths here match the fixed columns used below: PID ends before column 8, USER starts at
    // 8, EVENTS at 19 and COMMAND at 29.
    std::snprintf(head, sizeof head, "%7s %-10s %8s  COMMAND   (sorted by %s)", "PID", "USER", "EVENTS",
                  std::string(sort_name(sort_)).c_str());
    screen.put_own(row++, 0, head, 0, look::heading);
    // Also keeps the count of free rows passed to listed() at 1 or more; a negative one would
    // become huge as a size_t.
    if (row > last_row)
        return;
    const auto listed = processes_.listed(sort_, state.filter, static_cast<std::size_t>(last_row - row + 1));
    for (const process_activity_row* process : listed) {
        char numbers[32];
        std::snprintf(numbers, sizeof numbers, "%7u ", process->tgid);
        screen.put_own(row, 0, numbers);
        // User names and command texts go through put(), while the numbers formatted here can use
        // put_own().
        screen.put(row, 8, users_.of(process->uid), 10);
        std::snprintf(numbers, sizeof numbers, "%8llu  ", static_cast<unsigned long long>(process->events));
        screen.put_own(row, 19, numbers);
        // The most telling text known: the full command line, else the program's path, else the
        // short name, which is shown in brackets in any case.
        const std::string& command = !process->command_line.empty() ? process->command_line
                                   : !process->exe.empty()          ? process->exe
                                                                    : process->comm;
        screen.put(row++, 29, "[" + process->comm + "] " + command);
    }
}

} // namespace data_comm::console
