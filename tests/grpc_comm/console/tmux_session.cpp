/*
 * Runs a console program in a detached tmux server with a socket of its own and lets a test act as
 * its user. The constructor starts the server and the destructor kills it; in between, keys,
 * resizes and screen reads each go through a short-lived tmux client. The screen is not cached, so
 * every read shows the state at that moment, and waiting means reading again until a condition
 * holds or time runs out. The exit status takes another path: the shell around the program writes
 * it to a file, which is polled.
 */
#include "tmux_session.hpp"

#include "support/child_process.hpp"

#include <fstream>
#include <sstream>
#include <thread>

namespace console_test {

using vardex::test::child_process;

// True only if the program could be started and also ended with status 0, so a missing tmux gives
// false.
bool tmux_available()
{
    child_process probe({"tmux", "-V"});
    probe.read_all_output();
    return probe.started() && probe.wait() == 0;
}

tmux_session::tmux_session(const std::string& directory, const std::vector<std::string>& command, int columns,
                           int rows)
    : socket_(directory + "/tmux.sock"), status_file_(directory + "/exit-status")
{
    // The shell around the command records its status and keeps the pane, so that what the
    // command left on the terminal can still be read.
    std::vector<std::string> arguments{"-u", "-f", "/dev/null", "-S", socket_, "new-session", "-d",
                                       "-s", "console", "-x", std::to_string(columns), "-y", std::to_string(rows),
                                       "-e", "LANG=C.UTF-8", "-e", "LC_ALL=C.UTF-8", "--", "/bin/sh", "-c",
                                       "\"$@\"; echo $? > " + status_file_ + "; exec sleep 600", "sh"};
    // The "sh" that ends the list so far becomes the shell's $0. The words added here become "$@",
    // so they reach the program one by one without being split or expanded again.
    arguments.insert(arguments.end(), command.begin(), command.end());
    arguments.insert(arguments.begin(), "tmux");
    // With -d the client returns once the session exists, so this wait ends while the command runs
    // on.
    child_process start(arguments);
    start.read_all_output();
    start.wait();
}

// Killing the server also ends the pane's shell, which would otherwise sleep on for up to ten
// minutes after the command.
tmux_session::~tmux_session() { tmux({"kill-server"}); }

// Naming the socket on every call is what leads the client to this session's server and not to the
// user's default one.
std::string tmux_session::tmux(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> command{"tmux", "-S", socket_};
    command.insert(command.end(), arguments.begin(), arguments.end());
    child_process run(command);
    std::string output = run.read_all_output();
    run.wait();
    return output;
}

// -J joins wrapped lines, but it also keeps trailing blanks, which is why lines() strips them.
std::string tmux_session::screen() const { return tmux({"capture-pane", "-p", "-J", "-t", "console"}); }

std::optional<tmux_session::attributes> tmux_session::attributes_at(const std::string& text) const
{
    // capture-pane -e writes an SGR sequence only where the attributes change, so they are
    // followed from the top of the screen.
    const std::string screen = tmux({"capture-pane", "-p", "-e", "-t", "console"});
    // The text is looked up in the raw capture, so it must be drawn in one style throughout: a
    // sequence in the middle of it would split it and the result would be nothing.
    const std::size_t target = screen.find(text);
    if (target == std::string::npos)
        return std::nullopt;
    attributes now;
    // When no further sequence exists, find gives npos, which is larger than the target and ends
    // the loop as well.
    for (std::size_t at = screen.find("\x1b["); at < target; at = screen.find("\x1b[", at + 1)) {
        // Only sequences that end in "m" set attributes. Others are skipped, and the search goes
        // on behind their start.
        const std::size_t end = screen.find_first_not_of("0123456789;", at + 2);
        if (end == std::string::npos || screen[end] != 'm')
            continue;
        // For "\x1b[1;31m" this cuts out "1;31", which is read as bold and then foreground 1.
        std::istringstream codes(screen.substr(at + 2, end - at - 2));
        for (std::string code; std::getline(codes, code, ';');) {
            const int value = code.empty() ? 0 : std::stoi(code);
            // Codes build on what earlier ones set, and 0 clears it all. 22 ends bold and dim
            // together, as SGR has one code for both.
            if (value == 0)
                now = {};
            else if (value == 1)
                now.bold = true;
            else if (value == 2)
                now.dim = true;
            else if (value == 7)
                now.reverse = true;
            else if (value == 22)
                now.bold = now.dim = false;
            else if (value == 27)
                now.reverse = false;
            else if (value >= 30 && value <= 37)
                now.foreground = value - 30;
            else if (value == 39)
                now.foreground = -1;
        }
    }
    return now;
}

std::vector<std::string> tmux_session::lines() const
{
    std::vector<std::string> rows;
    std::istringstream text(screen());
    // On a blank row find_last_not_of gives npos, and adding 1 wraps to 0, so the row stays in the
    // list as an empty string.
    for (std::string line; std::getline(text, line);)
        rows.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    return rows;
}

// Running out of time is not reported, so callers check the returned screen themselves. The screen
// is read at least once, even with a limit of zero.
std::string tmux_session::wait_for(const std::string& text, bool present, std::chrono::milliseconds limit) const
{
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string shown = screen();
    while ((shown.find(text) != std::string::npos) != present && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        shown = screen();
    }
    return shown;
}

void tmux_session::send_keys(const std::vector<std::string>& keys) const
{
    std::vector<std::string> arguments{"send-keys", "-t", "console"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    tmux(arguments);
}

// -l turns off the lookup of key names, so the text "Enter" would be typed as five letters.
void tmux_session::send_text(const std::string& text) const { tmux({"send-keys", "-t", "console", "-l", text}); }

void tmux_session::resize(int columns, int rows) const
{
    tmux({"resize-window", "-t", "console", "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

std::optional<int> tmux_session::wait_exit(std::chrono::milliseconds limit) const
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // Opened anew on each round, because the file may not exist yet or may still be empty; in
        // both cases reading a number fails and the loop tries again.
        std::ifstream file(status_file_);
        int status;
        if (file >> status)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

} // namespace console_test
