/*
 * Wraps one ncurses screen: the constructor sets up the terminal, the destructor gives it back. A
 * frame is built by begin_frame(), then put() or put_own(), and reaches the terminal with show().
 * The calls use ncurses' global state (stdscr, LINES, COLS), so they act on the current screen.
 */
#include "grpc_comm/vardex-console/screen.hpp"

#include "grpc_comm/vardex-sub/compact_line.hpp"
#include "grpc_comm/vardex-sub/terminal_text.hpp"

#include <curses.h>

#include <stdexcept>
#include <string>

namespace data_comm::console {

namespace keys {
const wint_t enter = KEY_ENTER, backspace = KEY_BACKSPACE, resize = KEY_RESIZE, up = KEY_UP, down = KEY_DOWN,
             page_up = KEY_PPAGE, page_down = KEY_NPAGE;
}

namespace {

// Numbering starts at 1 because ncurses keeps pair 0 for the terminal's default colours.
enum pair : short { heading_pair = 1, fresh_pair, alert_pair };

attr_t attributes_of(look style)
{
    switch (style) {
    case look::plain:
        return A_NORMAL;
    case look::heading:
        return A_BOLD | COLOR_PAIR(heading_pair);
    case look::dim:
        return A_DIM;
    case look::fresh:
        return A_BOLD | COLOR_PAIR(fresh_pair);
    case look::alert:
        return A_BOLD | COLOR_PAIR(alert_pair);
    case look::selected:
        return A_REVERSE;
    }
    return A_NORMAL;
}

} // namespace

// newterm() returns null for a terminal it cannot drive, where initscr() would end the program;
// that leaves the caller a chance to report it.
terminal_screen::terminal_screen(std::FILE* out, std::FILE* in) : screen_(newterm(nullptr, out, in))
{
    if (screen_ == nullptr)
        throw std::runtime_error("cannot use this terminal (is TERM set?)");
    cbreak();
    noecho();
    nonl();
    // Without keypad mode the arrow keys would arrive as separate escape sequence characters, not
    // as KEY_* codes.
    keypad(stdscr, TRUE);
    curs_set(0);
    set_escdelay(25); // Esc closes a prompt at once, not after the default second
    if (has_colors()) {
        start_color();
        // Makes -1 valid as a colour below: the terminal's own background.
        use_default_colors();
        init_pair(heading_pair, COLOR_CYAN, -1);
        init_pair(fresh_pair, COLOR_GREEN, -1);
        init_pair(alert_pair, COLOR_RED, -1);
    }
}

terminal_screen::~terminal_screen()
{
    // The terminal is restored while the screen still exists; only then is its memory released.
    endwin();
    delscreen(screen_);
}

int terminal_screen::rows() const { return LINES; }
int terminal_screen::columns() const { return COLS; }

void terminal_screen::begin_frame() { erase(); }

// The text is converted before it is cut, so the width applies to what is really drawn.
void terminal_screen::put(int y, int x, std::string_view text, int width, look style)
{
    put_own(y, x, terminal_text(text), width, style);
}

void terminal_screen::put_own(int y, int x, std::string_view text, int width, look style)
{
    if (y < 0 || y >= LINES || x < 0 || x >= COLS)
        return;
    // The last column stays empty: a character there would move the cursor past the edge.
    const int room = COLS - 1 - x;
    const int columns = width <= 0 || width > room ? room : width;
    if (columns <= 0)
        return;
    const std::string shown = fit_columns(text, static_cast<std::size_t>(columns));
    attrset(attributes_of(style));
    mvaddstr(y, x, shown.c_str());
    attrset(A_NORMAL);
}

void terminal_screen::show()
{
    wnoutrefresh(stdscr);
    doupdate();
}

void terminal_screen::show_too_small()
{
    erase();
    const std::string message = "terminal too small: " + std::to_string(COLS) + "x" + std::to_string(LINES) +
                                ", at least " + std::to_string(min_columns) + "x" + std::to_string(min_rows);
    // Even a line too narrow for the whole message shows its start.
    mvaddnstr(0, 0, message.c_str(), COLS > 1 ? COLS - 1 : 1);
    show();
}

bool terminal_screen::read_key(int timeout_ms, wint_t& key, bool& function_key)
{
    // The timeout is set anew for each read, as ncurses keeps it as a property of the window.
    timeout(timeout_ms);
    const int got = get_wch(&key);
    if (got == ERR)
        return false;
    // A key code and a character are both plain numbers in `key`; this flag is what tells them
    // apart.
    function_key = got == KEY_CODE_YES;
    return true;
}

} // namespace data_comm::console
