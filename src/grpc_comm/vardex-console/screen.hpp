#pragma once

#include <cstdio>
#include <string_view>

#include <wchar.h>

struct screen; // ncurses' own

namespace data_comm::console {

// ncurses' codes of the function keys the views use, for files that do not include curses.h.
namespace keys {
extern const wint_t enter, backspace, resize, up, down, page_up, page_down;
}

enum class look { plain, heading, dim, fresh, alert, selected };

// One ncurses screen on a terminal. Everything drawn goes through terminal_text first, so no
// byte of an event's text reaches the terminal as a control; text is cut to the columns given.
class terminal_screen {
public:
    static constexpr int min_columns = 80;
    static constexpr int min_rows = 24;

    // Takes over the terminal on `out`, keys from `in`. The locale must be set before.
    terminal_screen(std::FILE* out, std::FILE* in);
    ~terminal_screen();
    terminal_screen(const terminal_screen&) = delete;
    terminal_screen& operator=(const terminal_screen&) = delete;

    int rows() const;
    int columns() const;
    bool too_small() const { return rows() < min_rows || columns() < min_columns; }

    void begin_frame();
    // `text` at row `y`, column `x`, at most `width` columns (to the right edge when 0).
    void put(int y, int x, std::string_view text, int width = 0, look style = look::plain);
    // Text composed by the view itself (no event text), still cut to the width.
    void put_own(int y, int x, std::string_view text, int width = 0, look style = look::plain);
    // Sends the frame to the terminal.
    void show();
    // The one line shown below the minimum size instead of a frame.
    void show_too_small();

    // Waits up to `timeout_ms` for a key. Returns false on none; `function_key` tells a
    // KEY_* code (KEY_RESIZE among them) from a character.
    bool read_key(int timeout_ms, wint_t& key, bool& function_key);

private:
    ::screen* screen_;
};

} // namespace data_comm::console
