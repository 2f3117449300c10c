// A program run in a detached tmux session of its own server: keys sent with send-keys, the
// screen read with capture-pane, as a user at a real terminal would see it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace console_test {

bool tmux_available();

class tmux_session {
public:
    // Runs `command` in a `columns` x `rows` window, in UTF-8; `directory` holds the server's
    // socket and the exit status file.
    tmux_session(const std::string& directory, const std::vector<std::string>& command, int columns, int rows);
    ~tmux_session();
    tmux_session(const tmux_session&) = delete;
    tmux_session& operator=(const tmux_session&) = delete;

    // The visible screen, a line that the terminal wrapped joined again.
    std::string screen() const;
    // How the first character of `text` on the screen is drawn; nothing when it is not there.
    struct attributes {
        bool bold = false, dim = false, reverse = false;
        int foreground = -1; // 0-7 as in SGR 30-37; -1 for the terminal's own
    };
    std::optional<attributes> attributes_at(const std::string& text) const;
    // One line per row, trailing blanks removed.
    std::vector<std::string> lines() const;
    // Polls the screen until it holds `text` (or, with `present` false, no longer does); the
    // last screen read either way.
    std::string wait_for(const std::string& text, bool present = true,
                         std::chrono::milliseconds limit = std::chrono::seconds(15)) const;
    // Keys as tmux names them ("q", "Enter", "Down", "Escape"); literal text with `literal`.
    void send_keys(const std::vector<std::string>& keys) const;
    void send_text(const std::string& text) const;
    void resize(int columns, int rows) const;
    // The command's exit status once it has ended; nothing when it runs past `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(15)) const;

private:
    std::string tmux(const std::vector<std::string>& arguments) const;

    std::string socket_;
    std::string status_file_;
};

} // namespace console_test
