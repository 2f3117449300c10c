/*
 * Drives one view on the terminal. The loop waits for a key until the next frame is due, hands
 * queued events to the view, lets time pass in its model and redraws. Keys go to the filter prompt
 * while it is open; otherwise the loop looks at them first and passes on what it does not use. The
 * view draws before the loop writes the last row, and view_state carries pause, filter and stream
 * end from one step to the other.
 */
#include "grpc_comm/vardex-console/console_loop.hpp"

#include <algorithm>
#include <climits>
#include <cwchar>
#include <vector>

namespace data_comm::console {
namespace {

constexpr wint_t escape = 27;

// Function keys and characters are separate code ranges, so function_key decides which one `key`
// is compared in.
bool is_enter(wint_t key, bool function_key)
{
    return function_key ? key == keys::enter : key == L'\r' || key == L'\n';
}

// The filter prompt's keys: Enter applies, Esc cancels, Backspace takes back one character.
void edit_filter(view_state& state, wint_t key, bool function_key)
{
    if (is_enter(key, function_key)) {
        state.filter = state.filter_draft;
        state.editing_filter = false;
    } else if (!function_key && key == escape) {
        // Only the draft was edited, so the filter applied before stays in force.
        state.editing_filter = false;
    } else if ((function_key && key == keys::backspace) || (!function_key && (key == 127 || key == 8))) {
        // Back over UTF-8 continuation bytes to the character's first byte.
        while (!state.filter_draft.empty() && (static_cast<unsigned char>(state.filter_draft.back()) & 0xC0) == 0x80)
            state.filter_draft.pop_back();
        // What is left is the character's first byte: for "aé" (61 C3 A9) the loop above drops A9
        // and this drops C3. An empty draft stays empty.
        if (!state.filter_draft.empty())
            state.filter_draft.pop_back();
    } else if (!function_key && key >= 0x20 && key != 127) {
        char bytes[MB_LEN_MAX];
        std::mbstate_t shift{};
        const std::size_t length = std::wcrtomb(bytes, static_cast<wchar_t>(key), &shift);
        // wcrtomb gives -1 for a character the locale cannot encode; such a key adds nothing.
        if (length != static_cast<std::size_t>(-1))
            state.filter_draft.append(bytes, length);
    }
}

void draw(terminal_screen& screen, console_mode& mode, const view_state& state, steady::time_point now)
{
    if (screen.too_small()) {
        screen.show_too_small();
        return;
    }
    screen.begin_frame();
    mode.draw(screen, state, now);
    const int last = screen.rows() - 1;
    if (state.editing_filter) {
        screen.put_own(last, 0, "filter (process or path, Enter applies, Esc cancels): /", 0, look::heading);
        // The prompt fills columns 0 to 54, so the draft starts after one blank column. Changing
        // the prompt's length means changing this 56.
        screen.put(last, 56, state.filter_draft);
    } else {
        std::string status(mode.key_help());
        if (state.paused)
            status += "   PAUSED";
        if (!state.filter.empty())
            status += "   filter: " + state.filter;
        if (!state.stream_end.empty())
            status += "   " + state.stream_end;
        screen.put(last, 0, status, 0, state.stream_end.empty() ? look::heading : look::alert);
    }
    screen.show();
}

} // namespace

void run_console(terminal_screen& screen, stream_reader& stream, console_mode& mode, const std::atomic<bool>& stop)
{
    view_state state;
    std::vector<console_event> batch;
    auto next_frame = steady::now();
    bool changed = true;
    while (!stop) {
        // Negative once the frame is overdue; the clamp to 0 below then makes it a poll for a key.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_frame - steady::now());
        wint_t key = 0;
        bool function_key = false;
        if (screen.read_key(static_cast<int>(std::max<long>(wait.count(), 0)), key, function_key)) {
            if (state.editing_filter)
                edit_filter(state, key, function_key);
            else if (!function_key && key == L'q')
                return;
            else if (!function_key && key == L'p')
                state.paused = !state.paused;
            else if (!function_key && key == L'/') {
                state.editing_filter = true;
                state.filter_draft = state.filter;
            } else if (!(function_key && key == keys::resize) && !mode.key(key, function_key))
                continue;
            // Reached for a resize too, which is not offered to the view but needs a redraw. A key
            // the view refused has gone back to waiting.
            changed = true;
        }
        const auto now = steady::now();
        if (now < next_frame && !changed)
            continue;
        // Events are taken while paused as well, so the queue keeps draining and the model is
        // current when the view resumes.
        stream.take(batch);
        for (const console_event& event : batch)
            mode.take(event, now);
        batch.clear();
        mode.tick(now);
        state.dropped = stream.dropped();
        if (stream.ended())
            state.stream_end = stream.end_reason();
        // Paused, the frame stays as it was; keys and resizes still redraw it.
        if (!state.paused || changed)
            draw(screen, mode, state, now);
        changed = false;
        // Counted from now and not from the missed deadline, so a slow frame is not followed by a
        // burst: due at 1000 ms but drawn at 1300, the next is due at 1550. A redraw for a key
        // before the deadline leaves the deadline alone.
        if (now >= next_frame)
            next_frame = now + frame_period;
    }
}

} // namespace data_comm::console
