#pragma once

// A program running in a detached tmux session of a fixed size, on a tmux
// server of its own (a private socket), read back with capture-pane.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ravo::test {

// The tmux program, or empty when it is not installed.
std::string tmux_program();

class TmuxSession {
public:
    // Starts `shell_command` (run by sh) in a session of `cols` x `rows`;
    // raises std::runtime_error when tmux cannot start it.
    TmuxSession(const std::string& shell_command, int cols, int rows);
    // Kills the session and its tmux server.
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    // The visible screen, one text per row (trailing blanks as tmux gives
    // them); empty once the session has ended. With `attributes` the rows
    // hold the escape sequences of colours and attributes too.
    std::vector<std::string> capture(bool attributes = false) const;
    // Captures until `done` holds for a capture, every 50 ms, at most
    // `limit`; returns that capture, or nothing when the limit passed.
    std::optional<std::vector<std::string>> wait_for(
        const std::function<bool(const std::vector<std::string>&)>& done,
        std::chrono::milliseconds limit) const;
    // Types keys (tmux key names, as send-keys takes them).
    void send_keys(const std::vector<std::string>& keys) const;
    // Gives the window a new size, as a terminal window resized by its user.
    void resize(int cols, int rows) const;
    // Whether the program in the session still runs.
    bool alive() const;

private:
    std::vector<std::string> tmux_args(std::vector<std::string> args) const;

    std::string socket_;
};

// The character at (row, col) of a capture, or ' ' outside it.
char cell(const std::vector<std::string>& screen, int row, int col);
// Whether `text` starts at (row, col) of a capture.
bool text_at(const std::vector<std::string>& screen, int row, int col, const std::string& text);
// The whole capture as one text, rows joined by line feeds (for messages).
std::string screen_text(const std::vector<std::string>& screen);

} // namespace ravo::test
